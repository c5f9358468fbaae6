#pragma once

#include <optional>
#include <string>

namespace CorvantiPellora::Tools {

// The longest password taken, in bytes of its UTF-8 form.
inline constexpr std::size_t kLongestPassword = 4096;

// Reads one password from standard input, never from an argument: the first line
// (without its line break) of a pipe or file, or, on a terminal, a line typed after
// prompt (written to standard error) with echo off. Echo is restored before the
// function returns, and also when the program is interrupted at the prompt.
// Nothing when the input is longer than kLongestPassword bytes or cannot be read.
std::optional<std::string> ReadPassword(const char* prompt);

}  // namespace CorvantiPellora::Tools
