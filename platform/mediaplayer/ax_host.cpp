#include "platform/mediaplayer/ax_host.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <atomic>

#include "platform/win32/qt_bridge.h"
#include "platform/win32/ui_thread.h"

namespace {

constexpr const char* kClassName = "AtlAxWin";

std::atomic<mediaplayer::AudioOutput> gAudio{mediaplayer::AudioOutput::System};

// The host window: a native child the control draws into. It owns the window's reference to
// the control and stops the control before its X11 window is destroyed, also when the widget
// goes with its parent without DestroyWindow.
class HostWidget : public QWidget {
 public:
  explicit HostWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Black where no picture is, as a player shows it.
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
  }
  ~HostWidget() override { release(); }

  void host() {
    // Only an X11 window id means something to the player's video output.
    unsigned long window = QGuiApplication::platformName() == QLatin1String("xcb")
                               ? static_cast<unsigned long>(winId())
                               : 0;
    control_ = mediaplayer::createPlayerControl(window, gAudio.load());
  }

  void release() {
    mediaplayer::shutdownPlayerControl(control_);
    control_.reset();
  }

  const com::ObjectRef& control() const { return control_; }

 private:
  com::ObjectRef control_;
};

HostWidget* hostOf(HWND hwnd) {
  return dynamic_cast<HostWidget*>(win32::widgetOf(hwnd));
}

LRESULT hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
    HostWidget* w = hostOf(hwnd);
    // An unknown control or a player that cannot start still leaves the window.
    if (w && cs && cs->lpszName && mediaplayer::isPlayerClsid(cs->lpszName)) w->host();
    return 0;
  }
  if (msg == WM_DESTROY) {
    if (HostWidget* w = hostOf(hwnd)) w->release();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

BOOL AtlAxWinInit() {
  win32::registerWidgetClass(
      kClassName,
      [](QWidget* parent, const CREATESTRUCTA& cs) -> QWidget* {
        return new HostWidget((cs.style & WS_CHILD) ? parent : nullptr);
      },
      &hostProc);
  return TRUE;
}

HRESULT AtlAxGetControl(HWND hwnd, com::ObjectRef* control) {
  if (!control) return E_FAIL;
  *control = uithread::callFor([&]() -> com::ObjectRef {
    HostWidget* w = hostOf(hwnd);
    return w ? w->control() : nullptr;
  });
  return *control ? S_OK : E_FAIL;
}

namespace mediaplayer {

void setHostedAudioOutput(AudioOutput audio) {
  gAudio = audio;
}

}  // namespace mediaplayer
