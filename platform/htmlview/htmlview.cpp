#include "platform/htmlview/htmlview.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLibraryInfo>
#include <QOpenGLContext>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "platform/codepage/codepage.h"
#include "platform/htmlview/download.h"
#include "platform/win32/process_environment.h"
#include "platform/win32/qt_bridge.h"
#include "platform/win32/ui_thread.h"
#include "platform/winhttp/settings.h"

using namespace htmlview;

namespace {

QString fromGbk(const char* text) {
  std::u16string w = cp::gbkToWide(text ? text : "");
  return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

std::string toGbk(const QString& s) {
  return cp::wideToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                           static_cast<size_t>(s.size())));
}

QString fromBstr(const BSTR& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// A JavaScript string literal of any text.
QString jsString(const QString& s) {
  QByteArray json = QJsonDocument(QJsonArray{QJsonValue(s)}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(json.mid(1, json.size() - 2));
}

const QString kPrefix = QStringLiteral("\u0001quavimo:");

// Page script: the window calls a page may make on its own window reach the host.
const char* const kWindowScript = R"JS((function () {
  var ask = window.prompt.bind(window), prefix = '\u0001quavimo:';
  function host(message) { try { return ask(prefix + message, ''); } catch (e) { return null; } }
  window.moveTo = function (x, y) { host('left:' + (x | 0)); host('top:' + (y | 0)); };
  window.resizeTo = function (w, h) { host('width:' + (w | 0)); host('height:' + (h | 0)); };
  window.close = function () { host('close'); };
})();)JS";

// Isolated from the page's own script: the document events of a connected document.
const char* const kDocumentScript = R"JS((function () {
  if (window.__quavimoDocument) return;
  var state = window.__quavimoDocument = { connected: false };
  var ask = window.prompt.bind(window), prefix = '\u0001quavimo:';
  function report(kind, e) {
    if (!state.connected) return;
    var answer = ask(prefix + kind + ':' + (e.clientX | 0) + ':' + (e.clientY | 0) + ':' +
                     (e.button | 0), '');
    if (answer === '0') e.preventDefault();
  }
  document.addEventListener('click', function (e) { report('click', e); }, true);
  document.addEventListener('contextmenu', function (e) { report('contextmenu', e); }, true);
})();)JS";

// ---- what the engine needs from the process -------------------------------------------------
// Its switches are in the environment, set before main (platform/win32/process_environment.cpp).

// The engine's helper program, where the engine looks for it.
QString helperPath() {
  QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess");
  if (QFileInfo(beside).isExecutable()) return beside;
  return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
         QStringLiteral("/QtWebEngineProcess");
}

// Why the engine cannot start in this process, empty when it can. Each of these would end the
// process inside the engine.
std::string engineStartProblem() {
  QString helper = helperPath();
  if (!QFileInfo(helper).isExecutable())
    return "its helper program " + helper.toStdString() + " is missing";
  if (geteuid() == 0 && !processenv::engineSandboxOff())
    return "it cannot run as root with its sandbox (QTWEBENGINE_DISABLE_SANDBOX=1 turns it off)";
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (qgetenv("QT_QUICK_BACKEND") != "software" && !(shared && shared->isValid())) {
    QOpenGLContext probe;
    if (!probe.create()) return "the Qt Quick backend asked for needs OpenGL, which is missing";
  }
  return {};
}

// Whether the engine may start; the first call says on standard error why not, or that it runs
// without its sandbox.
bool engineMayStart() {
  static const bool may = [] {
    std::string name = QCoreApplication::applicationName().toStdString();
    std::string problem = engineStartProblem();
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: the browser engine cannot start: %s; nothing is downloaded\n",
                   name.c_str(), problem.c_str());
      return false;
    }
    if (processenv::engineSandboxOffForRoot())
      std::fprintf(stderr, "%s: running as root: the browser engine runs without its sandbox\n",
                   name.c_str());
    return true;
  }();
  return may;
}

QWebEngineProfile* gProfile = nullptr;
std::vector<QPointer<QWebEnginePage>> gPages;

// The engine ends in order as the application object goes: the pages still alive, then their
// profile. The engine's own clean-up runs after this one (post routines run in the reverse order
// of their adding, and the engine added its own when the profile made it start).
void endEngine() {
  for (QPointer<QWebEnginePage>& page : gPages) delete page.data();
  gPages.clear();
  delete gProfile;
  gProfile = nullptr;
}

QWebEngineProfile* sharedProfile() {
  if (!gProfile) {
    gProfile = new QWebEngineProfile;  // off the record: nothing is kept on disk
    qAddPostRoutine(endEngine);
  }
  return gProfile;
}

long colorRefOf(const QString& css, bool* ok) {
  // "rgb(r, g, b)" or "rgba(r, g, b, a)"; a transparent colour is no colour.
  *ok = false;
  int open = css.indexOf(QLatin1Char('(')), close = css.lastIndexOf(QLatin1Char(')'));
  if (open < 0 || close <= open) return 0;
  QStringList parts = css.mid(open + 1, close - open - 1).split(QLatin1Char(','));
  if (parts.size() < 3) return 0;
  if (parts.size() == 4 && parts[3].trimmed().toDouble() == 0.0) return 0;
  int rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(parts[i].trimmed().toInt(), 0, 255);
  *ok = true;
  return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
}

// A GET of `url` with the extra header lines of `headers`.
QWebEngineHttpRequest httpRequest(const QUrl& url, const QString& headers) {
  QWebEngineHttpRequest request(url);
  for (const QString& line : headers.split(QRegularExpression(QStringLiteral("\r?\n")))) {
    int colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    request.setHeader(line.left(colon).trimmed().toLatin1(),
                      line.mid(colon + 1).trimmed().toUtf8());
  }
  return request;
}

QString cssColorOf(std::int32_t colorRef) {
  auto c = static_cast<std::uint32_t>(colorRef);
  return QStringLiteral("#%1%2%3")
      .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

}  // namespace

// ---- the engine behind one view ---------------------------------------------------------------

class BrowserPage;

class CHtmlView::Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(CHtmlView* owner) : owner_(owner) {}
  ~Engine() { shutDown(); }

  void start();
  void shutDown();
  void navigate(const QString& url, const QString& targetFrame, const QString& headers,
                const QByteArray& postData);

  // Engine callbacks.
  bool onNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
  QString onPageMessage(const QString& message);
  void onNewWindow(QWebEngineNewWindowRequest& request);
  void onLoadProgress(int progress);
  void onLoadFinished(bool ok);
  void onEngineDownload(QWebEngineDownloadRequest* request);
  void watchEngineDownload(QWebEngineDownloadRequest* request);
  // Ends the engine's download `id` once `request`, its latest request, has finished or been
  // given up.
  void settleEngineDownload(quint32 id, QWebEngineDownloadRequest* request);
  // Asks the server for `url`: a file is saved, a page is handed to the engine.
  void fetch(const QUrl& url, const QString& headers);
  // Raises NavigateComplete and DocumentComplete for the page of `generation`, now loaded.
  void showDocument(int generation);
  // The engine's save of a media page has ended: the page is cleared, or shown when the save
  // failed on the server's answer.
  void endMediaPage(int generation, bool failed);
  void endFetch(const std::shared_ptr<std::atomic<bool>>& stop);
  void raiseDownloadBegin();

  // Synchronous script in the isolated world; false when the engine cannot answer now.
  bool runSync(const QString& script, QVariant* result);
  bool documentIsCurrent(int generation) const {
    return page_ && !navigating_ && generation == loadedGeneration_ && generation == generation_ &&
           !mediaShown_;
  }
  LPHTMLDOCUMENT document();
  HRESULT advise(int generation, IHTMLDocumentEvents2* sink, DWORD* cookie);
  HRESULT unadvise(DWORD cookie);
  void setEditMode(bool on);

  CHtmlView* owner_;
  QPointer<QWidget> host_;
  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
  HWND hostHandle_ = nullptr, documentHandle_ = nullptr;
  int generation_ = 0, loadedGeneration_ = -1;
  bool navigating_ = false;
  bool beginPending_ = false;  // DownloadBegin of the engine's navigation not yet raised
  bool mediaShown_ = false;
  // A media page whose save the engine was asked for (its address and navigation), until the
  // engine's download of it arrives.
  std::optional<std::pair<QUrl, int>> mediaPage_;
  int callbackDepth_ = 0;  // inside an engine callback that blocks the page
  int activeDownloads_ = 0;
  QUrl pendingUrl_;
  QString pendingHeaderLines_;
  // A page the server was asked for, now loaded by the engine; the next main-frame navigation
  // takes it (and is never asked about again, whatever the engine made of the address).
  std::optional<QUrl> passThrough_;
  int fetchTicket_ = 0;  // the latest navigation: an older fetch's page is not loaded
  std::string pendingHeaders_;
  std::vector<BYTE> pendingPost_;
  struct Connection {
    int generation;
    IHTMLDocumentEvents2* sink;
  };
  std::map<DWORD, Connection> connections_;
  DWORD nextCookie_ = 1;
  LPHTMLDOCUMENT document_;
  int documentGeneration_ = -1;
  std::vector<std::shared_ptr<std::atomic<bool>>> downloadCancels_;
  // The engine's downloads by id. After a dropped connection the engine starts a download again
  // (up to five times, at once) under the same id with a new request object, and the earlier one
  // is never heard from again: the latest request carries on the download.
  struct EngineDownload {
    QPointer<QWebEngineDownloadRequest> request;
    std::string folder, name, part;
    std::optional<int> mediaGeneration;
  };
  std::map<quint32, EngineDownload> engineDownloads_;
};

class BrowserPage : public QWebEnginePage {
 public:
  BrowserPage(QWebEngineProfile* profile, QObject* parent, std::weak_ptr<CHtmlView::Engine> engine)
      : QWebEnginePage(profile, parent), engine_(std::move(engine)) {}
  std::weak_ptr<CHtmlView::Engine> engine_;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    auto e = engine_.lock();
    return e && e->owner_ && e->onNavigationRequest(url, type, isMainFrame);
  }
  bool javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                        QString* result) override {
    auto e = engine_.lock();
    if (msg.startsWith(kPrefix)) {
      if (e && result) *result = e->onPageMessage(msg.mid(kPrefix.size()));
      return true;
    }
    if (!e || !e->owner_ || e->owner_->GetSilent()) return false;
    return QWebEnginePage::javaScriptPrompt(origin, msg, defaultValue, result);
  }
  void javaScriptAlert(const QUrl& origin, const QString& msg) override {
    auto e = engine_.lock();
    if (!e || !e->owner_ || e->owner_->GetSilent()) return;
    QWebEnginePage::javaScriptAlert(origin, msg);
  }
  bool javaScriptConfirm(const QUrl& origin, const QString& msg) override {
    auto e = engine_.lock();
    if (!e || !e->owner_ || e->owner_->GetSilent()) return false;
    return QWebEnginePage::javaScriptConfirm(origin, msg);
  }
};

namespace {

// The document of one load of a view's engine.
class EngineDocument : public IHTMLDocument2 {
 public:
  EngineDocument(std::weak_ptr<CHtmlView::Engine> engine, int generation)
      : engine_(std::move(engine)), generation_(generation) {}

  HRESULT queryCommandValue(const BSTR& command, com::Variant* value) override {
    if (!value) return E_FAIL;
    *value = com::Variant();
    QString name = fromBstr(command).toLower();
    QVariant answer;
    if (!run(QStringLiteral(R"JS((function (c) {
        var d = document;
        if (c === 'editmode') return ['b', d.designMode === 'on' || !!(d.body && d.body.isContentEditable)];
        if (['bold', 'italic', 'underline', 'strikethrough', 'superscript', 'subscript'].indexOf(c) >= 0)
          return ['b', d.queryCommandState(c)];
        if (c === 'overwrite') return ['b', false];
        if (!c || !d.queryCommandSupported(c)) return null;
        return ['s', String(d.queryCommandValue(c))];
      })(%1))JS")
                 .arg(jsString(name)),
             &answer))
      return E_FAIL;
    QVariantList pair = answer.toList();
    if (pair.size() != 2) return E_FAIL;
    if (pair[0].toString() == QLatin1String("b")) {
      *value = com::Variant(pair[1].toBool());
      return S_OK;
    }
    QString text = pair[1].toString();
    if (name == QLatin1String("fontsize")) {
      bool ok = false;
      int size = text.toInt(&ok);
      *value = ok ? com::Variant(static_cast<std::int32_t>(size)) : com::Variant::null();
    } else if (name == QLatin1String("forecolor") || name == QLatin1String("backcolor")) {
      bool ok = false;
      long color = colorRefOf(text, &ok);
      *value = ok ? com::Variant(static_cast<std::int32_t>(color)) : com::Variant::null();
    } else {
      if (name == QLatin1String("fontname") && text.size() >= 2 &&
          (text.front() == QLatin1Char('"') || text.front() == QLatin1Char('\'')) &&
          text.back() == text.front())
        text = text.mid(1, text.size() - 2);
      *value = com::Variant(text.toStdU16String());
    }
    return S_OK;
  }

  HRESULT queryCommandEnabled(const BSTR& command, VARIANT_BOOL* enabled) override {
    if (!enabled) return E_FAIL;
    *enabled = VARIANT_FALSE;
    QVariant answer;
    if (!run(QStringLiteral(R"JS((function (c) {
        if (!c || !document.queryCommandSupported(c)) return null;
        return document.queryCommandEnabled(c);
      })(%1))JS")
                 .arg(jsString(fromBstr(command))),
             &answer) ||
        answer.isNull())
      return E_FAIL;
    *enabled = answer.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT execCommand(const BSTR& command, VARIANT_BOOL, const com::Variant& value,
                      VARIANT_BOOL* result) override {
    if (result) *result = VARIANT_FALSE;
    QString name = fromBstr(command);
    QString lower = name.toLower();
    QString argument = QStringLiteral("null");
    switch (value.kind()) {
      case com::Variant::Kind::Int:
        argument = (lower == QLatin1String("forecolor") || lower == QLatin1String("backcolor"))
                       ? jsString(cssColorOf(value.intValue()))
                       : jsString(QString::number(value.intValue()));
        break;
      case com::Variant::Kind::String:
        argument = jsString(QString::fromStdU16String(value.stringValue()));
        break;
      case com::Variant::Kind::Bool:
        argument = value.boolValue() ? QStringLiteral("'true'") : QStringLiteral("'false'");
        break;
      default:
        break;
    }
    QVariant answer;
    if (!run(QStringLiteral(R"JS((function (c, v) {
        if (!c || !document.queryCommandSupported(c)) return null;
        return document.execCommand(c, false, v);
      })(%1, %2))JS")
                 .arg(jsString(name), argument),
             &answer) ||
        answer.isNull())
      return E_FAIL;
    if (result) *result = answer.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT Advise(IHTMLDocumentEvents2* sink, DWORD* cookie) override {
    auto e = engine_.lock();
    if (!e || !sink || !cookie) return E_FAIL;
    return e->advise(generation_, sink, cookie);
  }

  HRESULT Unadvise(DWORD cookie) override {
    auto e = engine_.lock();
    return e ? e->unadvise(cookie) : S_OK;
  }

 private:
  bool run(const QString& script, QVariant* answer) {
    auto e = engine_.lock();
    if (!e || !e->documentIsCurrent(generation_)) return false;
    return e->runSync(script, answer);
  }

  std::weak_ptr<CHtmlView::Engine> engine_;
  int generation_;
};

}  // namespace

void CHtmlView::Engine::start() {
  QWidget* control = win32::widgetOf(owner_->control_);
  if (!control) return;
  QWebEngineProfile* profile = sharedProfile();
  static bool downloadsWired = false;
  if (!downloadsWired) {
    downloadsWired = true;
    QObject::connect(profile, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* request) {
                       auto* page = dynamic_cast<BrowserPage*>(request->page());
                       auto e = page ? page->engine_.lock() : nullptr;
                       if (e && e->owner_)
                         e->onEngineDownload(request);
                       else
                         request->cancel();
                     });
  }

  host_ = new QWidget(control);
  auto* controlLayout = new QVBoxLayout(control);
  controlLayout->setContentsMargins(0, 0, 0, 0);
  controlLayout->addWidget(host_);
  view_ = new QWebEngineView(host_);
  auto* hostLayout = new QVBoxLayout(host_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  hostLayout->addWidget(view_);
  auto* page = new BrowserPage(profile, view_, weak_from_this());
  page_ = page;
  std::erase_if(gPages, [](const QPointer<QWebEnginePage>& p) { return p.isNull(); });
  gPages.emplace_back(page);
  page->setAudioMuted(true);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  QWebEngineScript windowScript;
  windowScript.setName(QStringLiteral("quavimo-window"));
  windowScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
  windowScript.setWorldId(QWebEngineScript::MainWorld);
  windowScript.setRunsOnSubFrames(false);
  windowScript.setSourceCode(QString::fromUtf8(kWindowScript));
  page->scripts().insert(windowScript);
  QWebEngineScript documentScript;
  documentScript.setName(QStringLiteral("quavimo-document"));
  documentScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
  documentScript.setWorldId(QWebEngineScript::ApplicationWorld);
  documentScript.setRunsOnSubFrames(false);
  documentScript.setSourceCode(QString::fromUtf8(kDocumentScript));
  page->scripts().insert(documentScript);
  view_->setPage(page);
  view_->setAcceptDrops(owner_->dropTarget_);

  hostHandle_ = win32::attachWidget(host_, owner_->control_, 0);
  std::weak_ptr<Engine> weak = weak_from_this();
  win32::WindowHooks documentHooks;
  documentHooks.handler = [weak](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_COMMAND) {
      auto e = weak.lock();
      UINT id = static_cast<UINT>(wp & 0xFFFF);
      if (e && (id == IDM_EDITMODE || id == IDM_BROWSEMODE)) e->setEditMode(id == IDM_EDITMODE);
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  };
  documentHandle_ = win32::attachWidget(view_, hostHandle_, 0, documentHooks);

  QObject::connect(page, &QWebEnginePage::loadProgress, page, [weak](int progress) {
    if (auto e = weak.lock()) e->onLoadProgress(progress);
  });
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [weak](bool ok) {
    if (auto e = weak.lock()) e->onLoadFinished(ok);
  });
  QObject::connect(page, &QWebEnginePage::titleChanged, page, [weak](const QString& title) {
    auto e = weak.lock();
    if (e && e->owner_) e->owner_->OnTitleChange(toGbk(title).c_str());
  });
  QObject::connect(page, &QWebEnginePage::linkHovered, page, [weak](const QString& url) {
    // Raised later: the page waits for this signal's return.
    QTimer::singleShot(0, [weak, text = toGbk(url)] {
      auto e = weak.lock();
      if (e && e->owner_) e->owner_->OnStatusTextChange(text.c_str());
    });
  });
  QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                   [weak](QWebEngineNewWindowRequest& request) {
                     if (auto e = weak.lock()) e->onNewWindow(request);
                   });
  host_->show();
  view_->show();
}

void CHtmlView::Engine::shutDown() {
  owner_ = nullptr;
  for (auto& cancel : downloadCancels_) cancel->store(true);
  downloadCancels_.clear();
  // Taken out first: a cancel reports the request's end at once.
  std::map<quint32, EngineDownload> downloads;
  downloads.swap(engineDownloads_);
  for (auto& [id, download] : downloads)
    if (download.request && !download.request->isFinished()) download.request->cancel();
  if (page_) page_->disconnect();
  connections_.clear();
}

void CHtmlView::Engine::navigate(const QString& url, const QString& targetFrame,
                                 const QString& headers, const QByteArray& postData) {
  if (!page_) return;
  QUrl target = QUrl::fromUserInput(url);
  if (!target.isValid()) return;
  pendingUrl_ = target;
  pendingHeaderLines_ = headers;
  pendingHeaders_ = toGbk(headers);
  pendingPost_.assign(postData.begin(), postData.end());
  QWebEngineHttpRequest request = httpRequest(target, headers);
  if (!postData.isEmpty()) {
    request.setMethod(QWebEngineHttpRequest::Post);
    request.setPostData(postData);
  }
  QString frame = targetFrame.trimmed();
  bool namedFrame = !frame.isEmpty() && !frame.startsWith(QLatin1Char('_'));
  std::weak_ptr<Engine> weak = weak_from_this();
  auto load = [weak, request] {
    auto e = weak.lock();
    if (e && e->page_ && e->owner_) e->page_->load(request);
  };
  if (!namedFrame) {
    // A navigation asked for inside an engine callback starts after it.
    if (callbackDepth_ > 0)
      QTimer::singleShot(0, page_, load);
    else
      load();
    return;
  }
  // A frame of the current page by its name; the page itself when there is none.
  page_->runJavaScript(QStringLiteral(R"JS((function (n, u) {
      var f = window.frames[n];
      if (!f) return false;
      f.location.href = u; return true;
    })(%1, %2))JS")
                           .arg(jsString(frame), jsString(target.toString())),
                       QWebEngineScript::ApplicationWorld, [load](const QVariant& done) {
                         if (!done.toBool()) load();
                       });
}

bool CHtmlView::Engine::onNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type,
                                            bool isMainFrame) {
  auto self = shared_from_this();  // a handler may end the view
  std::optional<QUrl> asked;
  if (isMainFrame) asked.swap(passThrough_);
  // A page that was asked for had its BeforeNavigate before the server was asked.
  if (!asked || *asked != url) {
    std::string headers;
    QString headerLines;
    std::vector<BYTE> post;
    if (isMainFrame && url == pendingUrl_) {
      headers = pendingHeaders_;
      headerLines = pendingHeaderLines_;
      post = pendingPost_;
    }
    if (isMainFrame) {
      pendingUrl_.clear();
      pendingHeaderLines_.clear();
      pendingHeaders_.clear();
      pendingPost_.clear();
    }
    VARIANT_BOOL cancel = VARIANT_FALSE;
    ++callbackDepth_;
    owner_->OnBeforeNavigate2(toGbk(url.toString()).c_str(), 0, "", post, headers.c_str(), &cancel);
    --callbackDepth_;
    if (!owner_ || cancel) return false;
    if (!isMainFrame) return true;
    // Whether an address is a file or a page only its server's answer tells: ask it first, for
    // every plain GET of a new address (a form's post, a reload or history stay the engine's).
    bool plainGet = type == QWebEnginePage::NavigationTypeTyped ||
                    type == QWebEnginePage::NavigationTypeLinkClicked ||
                    type == QWebEnginePage::NavigationTypeOther;
    bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!asked && plainGet && web && post.empty()) {
      ++fetchTicket_;
      QTimer::singleShot(0, page_, [weak = weak_from_this(), url, headerLines] {
        if (auto e = weak.lock()) e->fetch(url, headerLines);
      });
      return false;
    }
  }
  ++fetchTicket_;
  navigating_ = true;
  mediaShown_ = false;
  ++generation_;
  // Raised after this callback (the page waits for its return), but before any progress.
  beginPending_ = true;
  QTimer::singleShot(0, page_, [weak = weak_from_this()] {
    if (auto e = weak.lock()) e->raiseDownloadBegin();
  });
  return true;
}

void CHtmlView::Engine::raiseDownloadBegin() {
  if (!beginPending_ || !owner_) return;
  beginPending_ = false;
  owner_->OnDownloadBegin();
}

void CHtmlView::Engine::onLoadProgress(int progress) {
  if (!navigating_) return;
  auto self = shared_from_this();
  raiseDownloadBegin();
  if (navigating_ && owner_) owner_->OnProgressChange(progress, 100);
}

void CHtmlView::Engine::onLoadFinished(bool ok) {
  // A cancelled navigation still reports its end: only accepted ones count.
  if (!navigating_ || !owner_) return;
  auto self = shared_from_this();
  raiseDownloadBegin();
  if (!navigating_ || !owner_) return;
  navigating_ = false;
  int generation = generation_;
  owner_->OnDownloadComplete();
  if (!owner_) return;
  owner_->OnCommandStateChange(CSC_NAVIGATEFORWARD, page_->history()->canGoForward());
  if (!owner_) return;
  owner_->OnCommandStateChange(CSC_NAVIGATEBACK, page_->history()->canGoBack());
  // A page that is itself a media file is saved, not shown. The engine reports such a load as
  // failed (its media player takes the answer over), so failed loads are asked too.
  if (!owner_ || !page_) return;
  page_->runJavaScript(QStringLiteral("document.contentType"), QWebEngineScript::ApplicationWorld,
                       [weak = weak_from_this(), generation, ok](const QVariant& type) {
                         auto e = weak.lock();
                         if (!e || !e->owner_ || !e->page_ || e->generation_ != generation) return;
                         QString contentType = type.toString();
                         QUrl url = e->page_->url();
                         if (contentType.startsWith(QLatin1String("video/")) ||
                             contentType.startsWith(QLatin1String("audio/"))) {
                           // The engine saves it itself, so the cookies it holds travel along;
                           // no document is given meanwhile.
                           e->mediaShown_ = true;
                           e->mediaPage_ = std::make_pair(url, generation);
                           std::string name =
                               answerFileName(url.toString(QUrl::FullyEncoded).toStdString(),
                                              contentType.toStdString(), std::string());
                           e->page_->download(url, QString::fromStdString(name));
                           return;
                         }
                         if (ok) e->showDocument(generation);
                       });
}

void CHtmlView::Engine::showDocument(int generation) {
  loadedGeneration_ = generation;
  std::string address = toGbk(page_->url().toString());
  owner_->OnNavigateComplete2(address.c_str());
  if (owner_) owner_->OnDocumentComplete(address.c_str());
}

void CHtmlView::Engine::endMediaPage(int generation, bool failed) {
  // Later: called from the engine's download signals. A newer navigation keeps its own page.
  QTimer::singleShot(0, page_, [weak = weak_from_this(), generation, failed] {
    auto e = weak.lock();
    if (!e || !e->owner_ || !e->page_ || e->generation_ != generation || !e->mediaShown_) return;
    if (failed) {
      // An error answer (a 404 sent as video, say) is no file: the engine's page is shown.
      e->mediaShown_ = false;
      e->showDocument(generation);
    } else {
      e->page_->setHtml(QString());
    }
  });
}

void CHtmlView::Engine::onNewWindow(QWebEngineNewWindowRequest& request) {
  auto self = shared_from_this();
  void* dispatch = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  ++callbackDepth_;
  if (owner_) owner_->OnNewWindow2(&dispatch, &cancel);
  --callbackDepth_;
  if (!owner_ || cancel) return;
  // A hidden view has nowhere to put another window: the page opens in this one.
  QUrl url = request.requestedUrl();
  QTimer::singleShot(0, page_, [weak = weak_from_this(), url] {
    auto e = weak.lock();
    if (e && e->page_ && e->owner_) e->page_->load(url);
  });
}

QString CHtmlView::Engine::onPageMessage(const QString& message) {
  auto self = shared_from_this();
  if (!owner_) return QStringLiteral("1");
  QStringList parts = message.split(QLatin1Char(':'));
  const QString& kind = parts[0];
  long number = parts.size() > 1 ? parts[1].toLong() : 0;
  QString answer = QStringLiteral("1");
  ++callbackDepth_;
  if (kind == QLatin1String("left")) {
    owner_->OnWindowSetLeft(number);
  } else if (kind == QLatin1String("top")) {
    owner_->OnWindowSetTop(number);
  } else if (kind == QLatin1String("width")) {
    owner_->OnWindowSetWidth(number);
  } else if (kind == QLatin1String("height")) {
    owner_->OnWindowSetHeight(number);
  } else if (kind == QLatin1String("close")) {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    owner_->OnWindowClosing(VARIANT_FALSE, &cancel);
    if (owner_ && !cancel) owner_->OnQuit();
  } else if ((kind == QLatin1String("click") || kind == QLatin1String("contextmenu")) &&
             parts.size() == 4) {
    IHTMLEventObj event{kind.toStdU16String(), parts[1].toLong(), parts[2].toLong(),
                        parts[3].toLong()};
    DISPID dispid = kind == QLatin1String("click") ? DISPID_HTMLDOCUMENTEVENTS2_ONCLICK
                                                   : DISPID_HTMLDOCUMENTEVENTS2_ONCONTEXTMENU;
    // The sinks connected to the document now shown.
    std::vector<IHTMLDocumentEvents2*> sinks;
    for (auto& [cookie, c] : connections_)
      if (c.generation == loadedGeneration_ && c.generation == generation_) sinks.push_back(c.sink);
    for (IHTMLDocumentEvents2* sink : sinks) {
      bool stillConnected = std::any_of(connections_.begin(), connections_.end(),
                                        [&](const auto& c) { return c.second.sink == sink; });
      if (stillConnected && !sink->InvokeDocumentEvent(dispid, &event))
        answer = QStringLiteral("0");
    }
  }
  --callbackDepth_;
  return answer;
}

bool CHtmlView::Engine::runSync(const QString& script, QVariant* result) {
  if (!page_ || callbackDepth_ > 0) return false;
  struct Answer {
    bool done = false;
    QVariant value;
    QPointer<QEventLoop> loop;
  };
  auto answer = std::make_shared<Answer>();
  QEventLoop loop;
  answer->loop = &loop;
  page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
    if (answer->loop) answer->loop->quit();
  });
  if (!answer->done) {
    // A page that never answers must not hang the program.
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  answer->loop = nullptr;
  // The wait ran other events: the view may have gone meanwhile.
  if (!answer->done || !owner_ || !page_) return false;
  *result = answer->value;
  return true;
}

LPHTMLDOCUMENT CHtmlView::Engine::document() {
  if (!documentIsCurrent(loadedGeneration_)) return nullptr;
  if (!document_ || documentGeneration_ != loadedGeneration_) {
    document_ = std::make_shared<EngineDocument>(weak_from_this(), loadedGeneration_);
    documentGeneration_ = loadedGeneration_;
  }
  return document_;
}

HRESULT CHtmlView::Engine::advise(int generation, IHTMLDocumentEvents2* sink, DWORD* cookie) {
  if (!documentIsCurrent(generation) || !page_) return E_FAIL;
  DWORD id = nextCookie_++;
  connections_[id] = Connection{generation, sink};
  *cookie = id;
  page_->runJavaScript(
      QStringLiteral("window.__quavimoDocument && (window.__quavimoDocument.connected = true)"),
      QWebEngineScript::ApplicationWorld);
  return S_OK;
}

HRESULT CHtmlView::Engine::unadvise(DWORD cookie) {
  return connections_.erase(cookie) ? S_OK : E_FAIL;
}

void CHtmlView::Engine::setEditMode(bool on) {
  if (!page_) return;
  page_->runJavaScript(on ? QStringLiteral("document.designMode = 'on'")
                          : QStringLiteral("document.designMode = 'off'"),
                       QWebEngineScript::ApplicationWorld);
}

void CHtmlView::Engine::fetch(const QUrl& url, const QString& headers) {
  if (!owner_) return;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  downloadCancels_.push_back(stop);
  ++activeDownloads_;
  int ticket = fetchTicket_;
  std::weak_ptr<Engine> weak = weak_from_this();
  // UI thread only: the file's events are raised once DownloadBegin was.
  auto saving = std::make_shared<bool>(false);
  DownloadCallbacks callbacks;
  callbacks.answered = [weak, stop, saving, url, headers, ticket](bool file) {
    uithread::post([weak, stop, saving, url, headers, ticket, file] {
      auto e = weak.lock();
      if (!e || !e->owner_) return;
      if (!file) {
        e->endFetch(stop);
        // Unless a newer navigation came meanwhile, the engine loads the page itself.
        if (ticket == e->fetchTicket_ && e->page_) {
          e->passThrough_ = url;
          e->page_->load(httpRequest(url, headers));
        }
        return;
      }
      VARIANT_BOOL cancel = VARIANT_FALSE;
      e->owner_->OnFileDownload(&cancel);
      if (!e->owner_ || cancel) {
        stop->store(true);
        return;
      }
      *saving = true;
      e->owner_->OnDownloadBegin();
    });
  };
  auto lastReport = std::make_shared<QElapsedTimer>();
  lastReport->start();
  callbacks.progress = [weak, saving, lastReport](std::int64_t received, std::int64_t total) {
    // At most ten reports a second reach the UI thread.
    if (lastReport->elapsed() < 100) return;
    lastReport->restart();
    uithread::post([weak, saving, received, total] {
      auto e = weak.lock();
      if (e && e->owner_ && *saving)
        e->owner_->OnProgressChange(static_cast<long>(std::min<std::int64_t>(received, LONG_MAX)),
                                    static_cast<long>(std::min<std::int64_t>(total, LONG_MAX)));
    });
  };
  callbacks.finished = [weak, stop, saving](bool, const std::string&) {
    uithread::post([weak, stop, saving] {
      auto e = weak.lock();
      if (!e) return;
      e->endFetch(stop);
      if (e->owner_ && *saving) e->owner_->OnDownloadComplete();
    });
  };
  // Asked as the engine would ask: its User-Agent, read here on the UI thread.
  startDownload(url.toString(QUrl::FullyEncoded).toStdString(),
                sharedProfile()->httpUserAgent().toStdString(), headers.toStdString(),
                net::settings().downloadDir, stop, std::move(callbacks));
}

void CHtmlView::Engine::endFetch(const std::shared_ptr<std::atomic<bool>>& stop) {
  auto& cancels = downloadCancels_;
  auto it = std::find(cancels.begin(), cancels.end(), stop);
  if (it == cancels.end()) return;  // already ended
  cancels.erase(it);
  --activeDownloads_;
}

namespace {

// Has the engine write the download to `part` (a path inside `folder`).
void writeInto(QWebEngineDownloadRequest* request, const std::string& folder,
               const std::string& part) {
  request->setDownloadDirectory(QString::fromStdString(folder));
  request->setDownloadFileName(QString::fromStdString(part.substr(part.rfind('/') + 1)));
}

}  // namespace

void CHtmlView::Engine::onEngineDownload(QWebEngineDownloadRequest* request) {
  auto self = shared_from_this();
  auto known = engineDownloads_.find(request->id());
  if (known != engineDownloads_.end()) {
    // The engine starts the download again: it goes on under the same part file, and the view
    // sees no new download.
    EngineDownload& download = known->second;
    download.request = request;
    watchEngineDownload(request);
    writeInto(request, download.folder, download.part);
    request->accept();
    return;
  }
  std::optional<int> mediaGeneration;
  if (mediaPage_ && mediaPage_->first == request->url()) mediaGeneration = mediaPage_->second;
  if (mediaGeneration) mediaPage_.reset();
  VARIANT_BOOL cancel = VARIANT_FALSE;
  owner_->OnFileDownload(&cancel);
  if (!owner_ || cancel) {
    request->cancel();
    if (owner_ && mediaGeneration) endMediaPage(*mediaGeneration, false);
    return;
  }
  // The engine writes a part file, which becomes the file only when complete. Its name is
  // reserved and freed again: the engine wants to make the file itself.
  std::string folder = net::settings().downloadDir;
  // The engine's own name may already carry a number for its own default folder.
  QString suggested = request->suggestedFileName();
  std::string name = (suggested.isEmpty() ? request->downloadFileName() : suggested).toStdString();
  std::string part;
  int fd = createPartFile(folder, name, &part);
  if (fd < 0) {
    request->cancel();
    if (mediaGeneration) endMediaPage(*mediaGeneration, false);
    return;
  }
  ::close(fd);
  ::unlink(part.c_str());
  writeInto(request, folder, part);
  engineDownloads_[request->id()] = EngineDownload{request, folder, name, part, mediaGeneration};
  watchEngineDownload(request);
  ++activeDownloads_;
  owner_->OnDownloadBegin();
  if (owner_) request->accept();  // else the view's end has cancelled it
}

void CHtmlView::Engine::watchEngineDownload(QWebEngineDownloadRequest* request) {
  std::weak_ptr<Engine> weak = weak_from_this();
  quint32 id = request->id();
  QObject::connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, request,
                   [weak, id, request] {
                     auto e = weak.lock();
                     if (!e || !e->owner_) return;
                     auto it = e->engineDownloads_.find(id);
                     if (it != e->engineDownloads_.end() && it->second.request == request)
                       e->owner_->OnProgressChange(static_cast<long>(request->receivedBytes()),
                                                   static_cast<long>(request->totalBytes()));
                   });
  auto settle = [weak, id, request] {
    if (auto e = weak.lock()) e->settleEngineDownload(id, request);
  };
  QObject::connect(request, &QWebEngineDownloadRequest::stateChanged, request, settle);
  QObject::connect(request, &QWebEngineDownloadRequest::isFinishedChanged, request, settle);
}

void CHtmlView::Engine::settleEngineDownload(quint32 id, QWebEngineDownloadRequest* request) {
  auto it = engineDownloads_.find(id);
  // Ended already, or an earlier request of a download the engine has started again.
  if (it == engineDownloads_.end() || it->second.request != request) return;
  auto state = request->state();
  // An interruption the engine retries is never reported; one reported is for good (only a
  // resume, which nothing asks for, would take it up again), though the request never finishes.
  bool interrupted = state == QWebEngineDownloadRequest::DownloadInterrupted;
  if (!request->isFinished() && !interrupted) return;
  EngineDownload download = std::move(it->second);
  engineDownloads_.erase(it);
  // A whole file that cannot take its name stays as its part file.
  if (state == QWebEngineDownloadRequest::DownloadCompleted) {
    moveIntoPlace(download.part, download.folder, download.name);
  } else {
    ::unlink(download.part.c_str());
    // The bytes the engine keeps for a resume, under the part name plus ".download".
    ::unlink((download.part + ".download").c_str());
  }
  auto self = shared_from_this();
  --activeDownloads_;
  if (owner_) owner_->OnDownloadComplete();
  if (owner_ && download.mediaGeneration) endMediaPage(*download.mediaGeneration, interrupted);
}

// ---- CHtmlView --------------------------------------------------------------------------------

CHtmlView::CHtmlView() = default;

CHtmlView::~CHtmlView() {
  if (engine_) engine_->shutDown();
}

BOOL CHtmlView::Create(LPCSTR, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                       UINT id, void*) {
  QWidget* parentWidget = parent ? win32::widgetOf(parent->m_hWnd) : nullptr;
  if (!parentWidget) {
    // As a window that failed to be made: the view cleans itself up.
    PostNcDestroy();
    return FALSE;
  }
  auto* frame = new QFrame(parentWidget);
  frame->setGeometry(rect.left, rect.top, std::max(0, int(rect.right - rect.left)),
                     std::max(0, int(rect.bottom - rect.top)));
  if (windowName) frame->setWindowTitle(fromGbk(windowName));
  win32::WindowHooks hooks;
  hooks.handler = &CWnd::RouteMessage;
  HWND hwnd = win32::attachWidget(frame, parent->m_hWnd, static_cast<int>(id), hooks);
  Attach(hwnd, style, 0);

  auto* control = new QWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(control);
  control_ = win32::attachWidget(control, hwnd, AFX_IDW_PANE_FIRST);
  OnFrameChanged();
  if (style & WS_DISABLED) frame->setEnabled(false);
  if (style & WS_VISIBLE) frame->show();
  return TRUE;
}

void CHtmlView::StartEngine() {
  if (engine_ || !engineMayStart()) return;
  engine_ = std::make_shared<Engine>(this);
  engine_->start();
}

bool CHtmlView::IsEngineStarted() const {
  return engine_ && engine_->page_;
}

void CHtmlView::Navigate(LPCSTR url, DWORD, LPCSTR targetFrame, LPCSTR headers,
                         const void* postData, DWORD postLength) {
  if (!url || !*url || !m_hWnd) return;
  StartEngine();
  if (!engine_) return;
  QByteArray post;
  if (postData && postLength) post = QByteArray(static_cast<const char*>(postData), postLength);
  engine_->navigate(fromGbk(url), fromGbk(targetFrame), fromGbk(headers), post);
}

BOOL CHtmlView::GetSilent() const {
  return silent_;
}
void CHtmlView::SetSilent(BOOL value) {
  silent_ = value != 0;
}
BOOL CHtmlView::GetOffline() const {
  return offline_;
}
void CHtmlView::SetOffline(BOOL value) {
  offline_ = value != 0;
}
BOOL CHtmlView::GetRegisterAsDropTarget() const {
  return dropTarget_;
}
void CHtmlView::SetRegisterAsDropTarget(BOOL value) {
  dropTarget_ = value != 0;
  if (engine_ && engine_->view_) engine_->view_->setAcceptDrops(dropTarget_);
}
BOOL CHtmlView::GetRegisterAsBrowser() const {
  return registerAsBrowser_;
}
void CHtmlView::SetRegisterAsBrowser(BOOL value) {
  registerAsBrowser_ = value != 0;
}
// A view embedded in a window has none of a browser window's bars.
BOOL CHtmlView::GetAddressBar() const {
  return FALSE;
}
BOOL CHtmlView::GetFullScreen() const {
  return FALSE;
}
BOOL CHtmlView::GetMenuBar() const {
  return FALSE;
}
BOOL CHtmlView::GetStatusBar() const {
  return FALSE;
}
BOOL CHtmlView::GetTheaterMode() const {
  return FALSE;
}
int CHtmlView::GetToolBar() const {
  return 0;
}
BOOL CHtmlView::GetVisible() const {
  QWidget* control = win32::widgetOf(control_);
  return control && !control->isHidden();
}
BOOL CHtmlView::GetBusy() const {
  return engine_ && (engine_->navigating_ || engine_->activeDownloads_ > 0);
}
BOOL CHtmlView::GetTopLevelContainer() const {
  return TRUE;
}
long CHtmlView::GetReadyState() const {
  if (!engine_ || !engine_->page_) return READYSTATE_UNINITIALIZED;
  if (engine_->navigating_) return READYSTATE_LOADING;
  return engine_->loadedGeneration_ >= 0 ? READYSTATE_COMPLETE : READYSTATE_UNINITIALIZED;
}
CString CHtmlView::GetFullName() const {
  return CString(toGbk(helperPath()));
}
CString CHtmlView::GetLocationURL() const {
  if (!engine_ || !engine_->page_ || engine_->loadedGeneration_ < 0) return CString();
  return CString(toGbk(engine_->page_->url().toString()));
}
CString CHtmlView::GetLocationName() const {
  if (!engine_ || !engine_->page_ || engine_->loadedGeneration_ < 0) return CString();
  QString title = engine_->page_->title();
  return CString(toGbk(title.isEmpty() ? engine_->page_->url().toString() : title));
}
CString CHtmlView::GetType() const {
  return GetHtmlDocument() ? CString("HTML Document") : CString();
}

LPHTMLDOCUMENT CHtmlView::GetHtmlDocument() const {
  return engine_ ? engine_->document() : nullptr;
}

void CHtmlView::OnBeforeNavigate2(LPCSTR, DWORD, LPCSTR, const std::vector<BYTE>&, LPCSTR,
                                  VARIANT_BOOL*) {}
void CHtmlView::OnNewWindow2(void**, VARIANT_BOOL*) {}
void CHtmlView::OnNavigateComplete2(LPCSTR) {}
void CHtmlView::OnDownloadBegin() {}
void CHtmlView::OnProgressChange(long, long) {}
void CHtmlView::OnDownloadComplete() {}
void CHtmlView::OnDocumentComplete(LPCSTR) {}
void CHtmlView::OnStatusTextChange(LPCSTR) {}
void CHtmlView::OnTitleChange(LPCSTR) {}
void CHtmlView::OnCommandStateChange(long, BOOL) {}
void CHtmlView::OnQuit() {}
void CHtmlView::OnFileDownload(VARIANT_BOOL*) {}
void CHtmlView::OnWindowSetTop(long) {}
void CHtmlView::OnWindowSetLeft(long) {}
void CHtmlView::OnWindowSetHeight(long) {}
void CHtmlView::OnWindowSetWidth(long) {}
void CHtmlView::OnWindowSetResizable(VARIANT_BOOL) {}
void CHtmlView::OnWindowClosing(VARIANT_BOOL, VARIANT_BOOL*) {}

void CHtmlView::PostNcDestroy() {
  delete this;
}

void CHtmlView::OnFrameChanged() {
  auto* frame = qobject_cast<QFrame*>(win32::widgetOf(m_hWnd));
  if (!frame) return;
  DWORD ex = GetExStyle();
  if ((ex & WS_EX_CLIENTEDGE) && (ex & WS_EX_DLGMODALFRAME)) {
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(3);
  } else if (ex & WS_EX_CLIENTEDGE) {
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(2);
  } else if (ex & WS_EX_DLGMODALFRAME) {
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
  } else if (ex & WS_EX_STATICEDGE) {
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(1);
  } else if (GetStyle() & WS_BORDER) {
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
  } else {
    frame->setFrameStyle(QFrame::NoFrame);
  }
}

LRESULT CHtmlView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return CWnd::WindowProc(msg, wParam, lParam);
}
