#pragma once

#include <locale>
#include <string>

namespace CorvantiPellora::CPCommon::Testing {

// Number punctuation as many national locales have it: thousands grouped by ",",
// ";" as the decimal point, so that any number written in the global locale's
// form shows.
template <class Char>
class GroupingPunctuation : public std::numpunct<Char> {
 protected:
  std::string do_grouping() const override { return "\3"; }
  Char do_thousands_sep() const override { return Char(','); }
  Char do_decimal_point() const override { return Char(';'); }
};

// Makes a digit-grouping locale the program's global C++ locale while it lives.
// The C library's locale is left alone (the locale has no name).
class ScopedGroupingLocale {
 public:
  ScopedGroupingLocale()
      : previous_(std::locale::global(std::locale(
            std::locale(std::locale::classic(), new GroupingPunctuation<char>), new GroupingPunctuation<wchar_t>))) {}
  ScopedGroupingLocale(const ScopedGroupingLocale&) = delete;
  ScopedGroupingLocale& operator=(const ScopedGroupingLocale&) = delete;
  ~ScopedGroupingLocale() { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

}  // namespace CorvantiPellora::CPCommon::Testing
