#pragma once

#include <locale>
#include <string>

namespace CorvantiPellora::Textwire::Testing {

// Groups digits by three with "." and writes "," as the decimal point, as many
// desktop locales do. It has no name, so the C locale stays as it is.
template <class Char>
class DigitGroupingNumpunct final : public std::numpunct<Char> {
 protected:
  Char do_decimal_point() const override { return Char(','); }
  Char do_thousands_sep() const override { return Char('.'); }
  std::string do_grouping() const override { return "\3"; }
};

// Makes the digit-grouping locale the process's global C++ locale for the life of
// the object, as a program that adopts its user's number format does.
class ScopedDigitGroupingLocale {
 public:
  ScopedDigitGroupingLocale()
      : previous_(std::locale::global(
            std::locale(std::locale(std::locale::classic(), new DigitGroupingNumpunct<char>),
                        new DigitGroupingNumpunct<wchar_t>))) {}
  ScopedDigitGroupingLocale(const ScopedDigitGroupingLocale&) = delete;
  ScopedDigitGroupingLocale& operator=(const ScopedDigitGroupingLocale&) = delete;
  ~ScopedDigitGroupingLocale() { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

}  // namespace CorvantiPellora::Textwire::Testing
