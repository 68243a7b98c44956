/*
 * Sends one GET through the scripting WinHTTP request object with redirects off, and returns the
 * answer's Location header text.
 */
#include "web/redirect.h"

#include "platform/automation/automation.h"

Text resolveRedirectLocation(const Text& url) {
  com::ObjectRef obj = rt::createObject("WinHttp.WinHttpRequest.5.1");
  // Without the object, the answer is empty.
  if (!obj) return Text();
  rt::putIndexed(obj, "Option", 6, 0);
  rt::call(obj, "SetTimeouts", {5000, 5000, 10000, 5000});
  rt::call(obj, "open", {Text("GET"), url, false});
  rt::call(obj, "setRequestHeader",
           {Text("User-Agent"), Text("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)")});
  rt::call(obj, "setRequestHeader", {Text("Accept-Language"), Text("zh-cn")});
  rt::call(obj, "setRequestHeader", {Text("Connection"), Text("Keep-Alive")});
  rt::call(obj, "setRequestHeader",
           {Text("Accept"), Text("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                                 "application/x-shockwave-flash, application/x-silverlight, */*")});
  // The request is synchronous, so Location can be read as soon as send returns; obj releases the
  // object when it leaves scope.
  rt::call(obj, "send");
  return rt::callText(obj, "GetResponseHeader", {Text("Location")});
}
