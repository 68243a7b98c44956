/*
 * Implements a scriptable HTTP request object whose `invoke` routes each member name, by call
 * kind, to a private handler. `Open` checks the verb and address and resets the request;
 * `SetRequestHeader`, `SetTimeouts`, `SetProxy` and `Option` then fill `spec_`. `Send` copies that
 * spec, runs a `net::Transfer` to its end on the calling thread, and stores the body, header lines
 * and status. Response members answer only after a `Send` succeeded. A new `Open` clears headers,
 * body and proxy authorization but keeps the timeouts, proxy and redirect setting.
 */
#include "platform/winhttp/request_object.h"

#include <algorithm>
#include <memory>

#include "platform/automation/automation.h"
#include "platform/codepage/codepage.h"
#include "platform/text/ascii.h"
#include "platform/winhttp/transfer.h"

namespace {

using com::InvokeKind;
using com::Variant;

bool number(const Variant& v, double& out) {
  return v.tryNumber(out);
}

class WinHttpRequest : public com::Dispatch {
 public:
  // Unknown members and wrong call kinds return false. Response members accept both a property get
  // and a method call, but never a put.
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    using com::memberIs;
    const bool call = kind == InvokeKind::Method;
    const bool get = kind == InvokeKind::PropertyGet;
    const bool put = kind == InvokeKind::PropertyPut;
    if (memberIs(member, "Open") && call) return open(args);
    if (memberIs(member, "SetRequestHeader") && call) return setHeader(args);
    if (memberIs(member, "SetTimeouts") && call) return setTimeouts(args);
    if (memberIs(member, "SetProxy") && call) return setProxy(args);
    if (memberIs(member, "Option") && (get || put)) return option(args, put, result);
    if (memberIs(member, "Send") && call) return send(args);
    // Abort succeeds without doing anything, because `Send` returns only after the exchange has
    // ended.
    if (memberIs(member, "Abort") && call) return true;
    // Before a successful `Send`, or for any put, every remaining member fails.
    if (!answered_ || !(get || call)) return false;
    if (memberIs(member, "ResponseBody")) {
      result = Variant(Bytes(body_.begin(), body_.end()));
      return true;
    }
    if (memberIs(member, "ResponseText")) {
      // The body is always decoded as UTF-8; no charset from the response headers is consulted.
      result = Variant(cp::utf8ToWide(body_));
      return true;
    }
    if (memberIs(member, "Status")) {
      result = Variant(static_cast<std::int32_t>(status_));
      return true;
    }
    // Header texts are read as a browser reads them, UTF-8 where they are UTF-8; other bytes
    // reach the caller's text unchanged.
    if (memberIs(member, "StatusText")) {
      result = Variant::headerText(cp::headerTextToWide(statusText_));
      return true;
    }
    if (memberIs(member, "GetAllResponseHeaders")) {
      std::string all;
      for (const auto& line : headerLines_) {
        if (!all.empty()) all += "\r\n";
        all += line;
      }
      result = Variant::headerText(cp::headerTextToWide(all));
      return true;
    }
    if (memberIs(member, "GetResponseHeader") && args.size() == 1) {
      // Names are matched after trimming and lower-casing, so " Content-Type " finds the line
      // "content-type: text/html".
      const std::string want = ascii::lower(ascii::trim(cp::wideToUtf8(args[0].toString())));
      // The first line of that name: a repeated Location must still give one address.
      for (const auto& line : headerLines_) {
        const auto colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon == std::string::npos || ascii::lower(ascii::trim(line.substr(0, colon))) != want)
          continue;
        result = Variant::headerText(cp::headerTextToWide(ascii::trim(line.substr(colon + 1))));
        return true;
      }
      // A header that is absent fails the call rather than giving empty text.
      return false;
    }
    return false;
  }

 private:
  bool open(std::span<const Variant> args) {
    // The optional third argument is the async flag; only false or absent is accepted.
    if (args.size() < 2 || args.size() > 3) return false;
    if (args.size() == 3 && args[2].toBool()) return false;  // synchronous use only
    const std::string verb = cp::wideToUtf8(args[0].toString());
    const std::string url = cp::wideToUtf8(args[1].toString());
    // The verb is checked as a header name with an empty value.
    if (!net::validHeader(verb, "")) return false;
    // Check the address now, as the object does, so a bad one fails here.
    if (!checkUrl(url)) return false;
    spec_.verb = verb;
    // The verb is upper-cased in ASCII ("get" becomes "GET"), so the GET/HEAD test in `send`
    // matches whatever case was passed.
    for (char& c : spec_.verb) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    spec_.url = url;
    spec_.headers.clear();
    spec_.hasBody = false;
    spec_.body.clear();
    spec_.proxyAuthorization.clear();
    opened_ = true;
    answered_ = false;
    return true;
  }

  static bool checkUrl(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    const std::string scheme = ascii::lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    return url.size() > colon + 3;
  }

  bool setHeader(std::span<const Variant> args) {
    if (!opened_ || args.size() != 2) return false;
    const std::string name = ascii::trim(cp::wideToUtf8(args[0].toString()));
    const std::string value = ascii::trim(cp::wideToUtf8(args[1].toString()));
    if (!net::validHeader(name, value)) return false;
    // Proxy-Authorization, in any case, is kept apart from the ordinary header list.
    if (ascii::lower(name) == "proxy-authorization") {
      spec_.proxyAuthorization = value;
      return true;
    }
    // Setting the same name again, in any case, replaces the earlier value and keeps the first
    // spelling of the name. For example, "Accept" then "accept" leaves one entry named "Accept".
    auto it = std::find_if(spec_.headers.begin(), spec_.headers.end(), [&](const auto& h) {
      return ascii::lower(h.first) == ascii::lower(name);
    });
    if (it != spec_.headers.end()) {
      it->second = value;
    } else {
      spec_.headers.emplace_back(name, value);
    }
    return true;
  }

  bool setTimeouts(std::span<const Variant> args) {
    if (args.size() != 4) return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
      // All four values must be numbers in [-1, 2147483647], or nothing is changed.
      if (!number(args[i], v[i]) || v[i] < -1 || v[i] > 2147483647.0) return false;
    }
    // Both -1 and 0 become 0, and fractions are truncated: 1500.7 becomes 1500.
    auto ms = [](double d) { return d <= 0 ? 0 : static_cast<int>(d); };
    spec_.timeouts = {ms(v[0]), ms(v[1]), ms(v[2]), ms(v[3])};
    return true;
  }

  bool setProxy(std::span<const Variant> args) {
    if (args.empty() || args.size() > 3) return false;
    double setting = 0;
    if (!number(args[0], setting)) return false;
    if (setting == 0 || setting == 1) {  // the default is direct here
      spec_.proxy.clear();
      return true;
    }
    // Setting 2 needs a non-blank server. A third (bypass) argument is accepted but never read.
    if (setting != 2 || args.size() < 2) return false;
    const std::string server = ascii::trim(cp::wideToUtf8(args[1].toString()));
    if (server.empty()) return false;
    spec_.proxy = server;
    return true;
  }

  bool option(std::span<const Variant> args, bool put, Variant& result) {
    if (args.empty()) return false;
    double index = 0;
    if (!number(args[0], index)) return false;
    // A get always reports 0; a put succeeds only when given exactly the value 0.
    if (index == 4) {  // certificate errors to ignore
      if (!put) {
        result = Variant(static_cast<std::int32_t>(0));
        return true;
      }
      double flags = 0;
      return args.size() == 2 && number(args[1], flags) && flags == 0;
    }
    if (index == 6) {  // automatic redirects
      if (!put) {
        result = Variant(spec_.followRedirects);
        return true;
      }
      if (args.size() != 2) return false;
      spec_.followRedirects = args[1].toBool();
      return true;
    }
    return false;
  }

  bool send(std::span<const Variant> args) {
    // `Send` needs a prior `Open` and takes at most one argument.
    if (!opened_ || args.size() > 1) return false;
    // The old response is cleared first, so a failed `Send` leaves no stale answer readable.
    answered_ = false;
    body_.clear();
    headerLines_.clear();
    // The body is set on a copy, so it does not carry into `spec_` for later sends.
    net::RequestSpec spec = spec_;
    if (args.size() == 1) {
      const Variant& b = args[0];
      if (b.kind() == Variant::Kind::Bytes) {
        spec.body.assign(b.bytesValue().begin(), b.bytesValue().end());
      } else if (b.kind() == Variant::Kind::String) {
        spec.body = cp::wideToUtf8(b.stringValue());
      } else if (!b.isEmpty() && b.kind() != Variant::Kind::Null) {
        return false;
      }
      // A GET or HEAD sends no empty body; other verbs send what they got.
      spec.hasBody = !spec.body.empty() || (spec.verb != "GET" && spec.verb != "HEAD");
    }
    net::Transfer t;
    if (!t.start(spec) || !t.waitDone()) return false;
    // The whole buffered response is read in one call into a string of exactly that size.
    std::string bytes(t.buffered(), '\0');
    t.read(bytes.data(), bytes.size());
    body_ = std::move(bytes);
    headerLines_ = t.headerLines();
    status_ = t.status();
    const std::string& line = t.statusLine();
    // The status text is everything after the second space: "HTTP/1.1 404 Not Found" gives "Not
    // Found", while "HTTP/2 200" gives "".
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    statusText_ = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    // Set only after every response field is stored.
    answered_ = true;
    return true;
  }

  net::RequestSpec spec_;
  bool opened_ = false;
  bool answered_ = false;
  std::string body_;
  std::vector<std::string> headerLines_;
  int status_ = 0;
  std::string statusText_;
};

}  // namespace

// Each creation through the registered factory gets a fresh object with its own state.
void registerWinHttpRequestClass() {
  com::registerClass("WinHttp.WinHttpRequest.5.1",
                     [] { return std::make_shared<WinHttpRequest>(); });
}
