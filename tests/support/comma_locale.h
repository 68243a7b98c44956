#pragma once
// Puts the calling thread in a locale whose decimal point is a comma, as a user's German locale
// would after the GUI toolkit adopts it. Uses an installed locale when there is one, else
// compiles de_DE into a temporary folder with localedef; active() is false when neither works.

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

class CommaLocale {
 public:
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      if ((loc_ = newlocale(LC_NUMERIC_MASK, name, nullptr))) break;
    }
    if (!loc_) {
      // One folder per process: tests run in parallel.
      const std::string dir = testing::TempDir() + "quavimo-locale-" + std::to_string(getpid());
      const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) {
        const char* old = std::getenv("LOCPATH");
        const std::string saved = old ? old : "";
        setenv("LOCPATH", dir.c_str(), 1);
        {
#if defined(__SANITIZE_ADDRESS__)
          __lsan::ScopedDisabler keepsItsPathList;  // glibc's newlocale never frees it
#endif
          loc_ = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
        }
        if (old) {
          setenv("LOCPATH", saved.c_str(), 1);
        } else {
          unsetenv("LOCPATH");
        }
      }
      std::system(("rm -rf '" + dir + "'").c_str());  // a loaded locale stays mapped
    }
    if (loc_) previous_ = uselocale(loc_);
  }
  ~CommaLocale() {
    if (loc_) {
      uselocale(previous_);
      freelocale(loc_);
    }
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const {
    return loc_ != nullptr;
  }

 private:
  locale_t loc_ = nullptr;
  locale_t previous_ = nullptr;
};

}  // namespace testsupport
