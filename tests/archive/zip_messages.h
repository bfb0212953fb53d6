// The texts of the ZIP readers' errors: the error log lines and the console
// reports.
#pragma once

#include <string>

namespace ziptest {

// "Error in zipfile NAME: STEP\n", one line of the ZIP error log.
inline std::string LogLine(const std::string& name, const std::string& step) {
  return "Error in zipfile " + name + ": " + step + "\n";
}

inline const char* const CorruptVerdict = "The zipfile seems to be corrupt, please check it";
inline const char* const UnsupportedVerdict = "The format of this zipfile is not supported, please recompress it";

// The console lines of one reader error.
inline std::string Report(const std::string& name, const char* verdict) {
  return "Error in zipfile " + name + "\n" + verdict + "\n";
}

}  // namespace ziptest
