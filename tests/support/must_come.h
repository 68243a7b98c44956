#pragma once
// The bound of a test's wait for something that must come, shared by the test programs.

namespace testsupport {

// A correct program only waits less, so the bound is long: room for a machine several times
// slower than a busy CI runner under the sanitizers. The tests' own time limits (the TIMEOUT
// properties of tests/*/CMakeLists.txt) stand well above it, so a hang still ends in a failure
// that names the wait.
inline constexpr int kMustComeMs = 300000;

}  // namespace testsupport
