// mergeCookies on two arbitrary cookie lists.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "web/cookies.h"

// Feeds a random-length first part in as the old list and the rest as the new list, and aborts
// unless the result equals oldList after the call and newList equals its spaceless former text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Text oldList = in.ConsumeRandomLengthString(size);
  Text newList = in.ConsumeRemainingBytesAsString();
  const Text newBefore = newList;

  const Text merged = mergeCookies(oldList, newList);
  if (merged != oldList) std::abort();
  if (newList != rt::removeSpaces(newBefore)) std::abort();
  (void)dedupeSeparatedList(newBefore, ";");
  return 0;
}
