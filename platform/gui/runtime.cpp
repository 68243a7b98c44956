/*
 * Runs the program's windows on Qt: it parses window templates from JSON into gTemplates, builds a
 * loaded window's widgets or library components from them, and keeps each live Window in gLoaded
 * until destroyNow ends it. Public calls from any thread go through withTarget, which resolves a
 * window id and unit id on the UI thread and runs the operation there, so widget state is touched
 * on that one thread. Template events are bound by name to handlers kept in gHandlers and fired
 * through raise. startRuntime must run before the rest to create the application, and runProgram
 * ties start, the program's entry, the exit routine and the application's end together in that
 * order.
 */
#include <strings.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/automation/automation.h"
#include "platform/codepage/codepage.h"
#include "platform/gui/images.h"
#include "platform/gui/runtime_internal.h"
#include "platform/win32/process_environment.h"
#include "platform/win32/qt_bridge.h"
#include "platform/win32/ui_thread.h"

namespace gui {

// ---- Value ------------------------------------------------------------------------------------

std::int64_t Value::toInt() const {
  // Converts by the variant's alternative: a bool gives 1 or 0, a double is truncated toward zero
  // (2.9 gives 2, -2.9 gives -2), and text goes through rt::textToNumber and is then truncated;
  // bytes and empty give 0.
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  if (auto* t = std::get_if<Text>(&v_)) return static_cast<std::int64_t>(rt::textToNumber(*t));
  return 0;
}

// Only a double or text keeps its fraction; every other alternative goes through toInt, so bytes
// and empty give 0.0.
double Value::toNumber() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* t = std::get_if<Text>(&v_)) return rt::textToNumber(*t);
  return static_cast<double>(toInt());
}

bool Value::toBool() const {
  // Empty text is false without being parsed; other text is true when rt::textToNumber gives a
  // non-zero number for it.
  if (auto* t = std::get_if<Text>(&v_)) return !t->empty() && rt::textToNumber(*t) != 0;
  if (auto* d = std::get_if<double>(&v_)) return *d != 0;
  return toInt() != 0;
}

Text Value::toText() const {
  // Text is returned as it is, and bytes and doubles are converted by rt; empty gives empty text,
  // a bool one of two fixed GBK words, and each remaining integer the text from rt::intToText.
  if (auto* t = std::get_if<Text>(&v_)) return *t;
  if (auto* b = std::get_if<Bytes>(&v_)) return rt::toText(*b);
  if (auto* d = std::get_if<double>(&v_)) return rt::numberToText(*d);
  if (isEmpty()) return {};
  if (auto* b = std::get_if<bool>(&v_)) return detail::gbk(*b ? "真" : "假");
  return rt::intToText(toInt());
}

Bytes Value::toBytes() const {
  // Only bytes and text convert; numbers, booleans and empty give no bytes.
  if (auto* b = std::get_if<Bytes>(&v_)) return *b;
  if (auto* t = std::get_if<Text>(&v_)) return rt::toBytes(*t);
  return {};
}

namespace detail {

// Literals in this file are UTF-8 source text while the runtime's Text is GBK, so each one passes
// through UTF-16 on the way.
Text gbk(const char* utf8) {
  return cp::wideToGbk(cp::utf8ToWide(utf8));
}

namespace {

const char* const kNotLoaded = "指定窗口或窗口组件不存在或尚未载入";

// ---- state (UI thread) ------------------------------------------------------------------------

RuntimeOptions gOptions;
// Set by the first startRuntime, so that any later call does nothing.
bool gStarted = false;
// Window templates by id; each Window::tpl and Component::tpl points into an entry of this map.
std::map<WindowId, WindowTemplate> gTemplates;
// Handler names from the template bindings, mapped to the functions registered under them.
std::map<std::string, Handler> gHandlers;
std::mutex gHandlersMutex;  // handlers may be registered from any thread
// Owns every loaded window under its template id; destroyNow takes a window out of this map before
// its native window is destroyed.
std::map<WindowId, std::unique_ptr<Window>> gLoaded;
// findComponentAnywhere still finds a window's components here while DestroyWindow runs on it,
// after it has left gLoaded.
std::vector<Window*> gDying;  // windows between "will be destroyed" and their end
// Loop of the innermost runMessageLoop; quitIfEmpty quits it when the last window goes.
QEventLoop* gMainLoop = nullptr;
std::function<void()> gExitRoutine;
// Keeps finishRuntime from running the exit routine a second time.
bool gExitRan = false;

}  // namespace

QString toQt(const Text& gbk) {
  // Text holds GBK bytes; going through UTF-16 gives the string in Qt's own encoding.
  std::u16string w = cp::gbkToWide(gbk);
  return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

Text fromQt(const QString& s) {
  return cp::wideToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                           static_cast<size_t>(s.size())));
}

namespace {

QString captionToQt(const Text& gbk) {
  // Each CR LF pair becomes a single newline before it reaches a widget; getProperty turns them
  // back for Label.
  QString s = toQt(gbk);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// ---- widgets ----------------------------------------------------------------------------------

void destroyNow(Window* w);
void postDestroy(WindowId id);
void notifyMoved(Window* w);

// Top-level widget of a loaded Window: it limits its own paints to one per 16 ms frame and turns a
// close request into a deferred destroy of its window.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(Window* owner) : owner_(owner) {
    deferredPaint_.setSingleShot(true);
    QObject::connect(&deferredPaint_, &QTimer::timeout, this, [this] {
      // When the frame's wait is over, an UpdateRequest is posted again at low priority, so a
      // held-back paint still happens once other posted events are handled.
      QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
  }

 protected:
  // The window's own paints (not repaintNow's) come at most once a frame: a worker changing a
  // control call by call would otherwise have the idle UI thread repaint after every call.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) {
      const auto now = std::chrono::steady_clock::now();
      // Time left in the current frame: with the last paint 10 ms ago and a 16 ms frame this is 6
      // ms; zero or less means the frame is over.
      const auto wait = lastPaint_ + kFrame - now;
      if (wait > std::chrono::steady_clock::duration::zero()) {
        // One pending timer covers every request that arrives within the same frame.
        if (!deferredPaint_.isActive()) {
          deferredPaint_.start(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        }
        // The event is swallowed here; the timer's repost brings the paint back at the frame's
        // end.
        return true;
      }
      // This paint goes through and opens a new frame.
      lastPaint_ = now;
    }
    return QWidget::event(e);
  }

 public:
  // repaintNow paints at once only when the window has not painted this frame; otherwise the
  // paint is left to the frame's end, so a caller repainting after every change (a list filled
  // row by row) costs one paint per frame, not one per call.
  bool mayPaintNow() {
    const auto now = std::chrono::steady_clock::now();
    // Shares lastPaint_ with event(), so a paint through repaintNow also holds back the window's
    // own next paint within that frame.
    if (now - lastPaint_ < kFrame) return false;
    lastPaint_ = now;
    return true;
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the runtime destroys the window itself, after the event
    // postDestroy looks the window up by id when it runs, so a window that is already gone by then
    // is skipped.
    postDestroy(owner_->tpl->id);
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    // Moves before loadWindowNow marks the window created raise nothing; loadWindowNow raises the
    // first position event itself.
    if (owner_->created) notifyMoved(owner_);
  }

 private:
  // Length of one frame, about 60 frames a second.
  static constexpr std::chrono::milliseconds kFrame{16};
  Window* owner_;
  QTimer deferredPaint_;
  // Starts at the clock's epoch, so the window's first paint is never held back.
  std::chrono::steady_clock::time_point lastPaint_{};
};

// Shows a still image or a GIF animation; the GIF moves on one frame per tick of a single-shot
// timer, which is armed again with each frame's own delay.
class PictureWidget : public QWidget {
 public:
  PictureWidget(QWidget* parent, std::string fit) : QWidget(parent), fit_(std::move(fit)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (!gif_) return;
      gif_->advance();
      update();
      // The next tick is armed only while gif_ reports itself animated.
      if (gif_->animated()) timer_.start(gif_->delayMs());
    });
  }
  void setPicture(const Bytes& bytes) {
    // Old state is cleared first, so bytes that decode to nothing leave the widget blank.
    timer_.stop();
    gif_.reset();
    still_ = QImage();
    // The format is sniffed from the bytes themselves; empty bytes are no GIF and skip both
    // branches, leaving a blank picture.
    if (img::sniff(bytes.data(), bytes.size()) == img::Format::Gif) {
      gif_ = img::GifAnimation::open(bytes);
      if (gif_ && gif_->animated()) timer_.start(gif_->delayMs());
    } else if (!bytes.empty()) {
      still_ = img::decodeStill(bytes);
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage& image = gif_ ? gif_->frame() : still_;
    if (image.isNull()) return;
    QPainter p(this);
    // fit_ comes from the template: "stretch" fills the rectangle, "zoom" keeps the aspect ratio
    // and centres, and any other value draws unscaled at the top-left corner.
    if (fit_ == "stretch") {
      p.drawImage(rect(), image);
    } else if (fit_ == "zoom") {
      // Example: a 200×100 image in a 100×100 widget scales to 100×50 and is drawn from (0, 25).
      QSize s = image.size().scaled(size(), Qt::KeepAspectRatio);
      QRect r(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(r, image);
    } else {
      p.drawImage(0, 0, image);
    }
  }

 private:
  std::string fit_;
  QImage still_;
  std::unique_ptr<img::GifAnimation> gif_;
  QTimer timer_;
};

// Horizontal slider from 0 to 100 that tells positions set by the runtime apart from changes made
// by the user.
class SliderWidget : public QSlider {
 public:
  explicit SliderWidget(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setRange(0, 100); }
  void setPosition(int v) {
    // The flag is up only while setValue runs, so the valueChanged handler connected in
    // buildComponent sees it and raises no event for a position set here.
    programmatic_ = true;
    setValue(v);
    programmatic_ = false;
  }
  bool programmatic() const { return programmatic_; }

 private:
  bool programmatic_ = false;
};

// Makes the protected sizeHintForColumn public, so listMessage can size columns to their content.
class ListWidget : public QTreeWidget {
 public:
  using QTreeView::sizeHintForColumn;
  using QTreeWidget::QTreeWidget;
};

// Left button presses of every component, with x, y and the key state (1 Ctrl, 2 Shift, 4 Alt).
class MouseFilter : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonPress) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton) return false;
    auto* widget = qobject_cast<QWidget*>(obj);
    // Only widgets registered as a component's handle give an event; presses on any other widget
    // pass through untouched.
    Component* c = widget ? componentByHandle(win32::handleOf(widget)) : nullptr;
    if (!c) return false;
    Event ev;
    ev.window = c->window->tpl->id;
    ev.unit = c->tpl->id;
    ev.argCount = 3;
    // Position in the widget's own coordinates, cut to whole pixels.
    ev.args[0] = static_cast<std::int64_t>(me->position().x());
    ev.args[1] = static_cast<std::int64_t>(me->position().y());
    Qt::KeyboardModifiers m = me->modifiers();
    // Example: Ctrl and Alt held together give 1 | 4 = 5.
    ev.args[2] = ((m & Qt::ControlModifier) ? 1 : 0) | ((m & Qt::ShiftModifier) ? 2 : 0) |
                 ((m & Qt::AltModifier) ? 4 : 0);
    raiseComponent(c, "leftButtonDown", ev);
    // Returns false so the widget still receives the press after the event.
    return false;
  }
};

MouseFilter* mouseFilter() {
  // One filter shared by every component, created on first use and never deleted.
  static MouseFilter* filter = new MouseFilter;
  return filter;
}

// ---- templates --------------------------------------------------------------------------------

Text jsonText(const QJsonObject& o, const char* key) {
  // A missing key gives empty text.
  QString s = o.value(QLatin1String(key)).toString();
  return cp::wideToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                           static_cast<size_t>(s.size())));
}

int jsonInt(const QJsonObject& o, const char* key, int fallback = 0) {
  QJsonValue v = o.value(QLatin1String(key));
  // A missing key or a value that is no number gives the fallback; a number is truncated to int,
  // so 12.7 gives 12.
  return v.isDouble() ? static_cast<int>(v.toDouble()) : fallback;
}

Bindings jsonBindings(const QJsonObject& o) {
  Bindings b;
  QJsonObject events = o.value(QLatin1String("events")).toObject();
  // Maps event name to handler name; a value that is not a string gives an empty handler name.
  for (auto it = events.begin(); it != events.end(); ++it)
    b[it.key().toStdString()] = it.value().toString().toStdString();
  return b;
}

// Asset names are relative to the template's folder; a missing name or an unreadable file gives
// empty bytes instead of an error.
Bytes readAsset(const QJsonObject& o, const char* key, const QDir& base) {
  QString name = o.value(QLatin1String(key)).toString();
  if (name.isEmpty()) return {};
  QFile f(base.filePath(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray data = f.readAll();
  return Bytes(data.begin(), data.end());
}

bool kindOf(const QString& type, Kind& kind, const lib::UnitTypeInfo*& unitType) {
  // Built-in kinds, each found by either its GBK template name or its English name.
  static const std::map<QString, Kind> kinds = {
      {QStringLiteral("标签"), Kind::Label},          {QStringLiteral("Label"), Kind::Label},
      {QStringLiteral("图片框"), Kind::Picture},      {QStringLiteral("PictureBox"), Kind::Picture},
      {QStringLiteral("外形框"), Kind::Shape},        {QStringLiteral("ShapeBox"), Kind::Shape},
      {QStringLiteral("超级列表框"), Kind::ListView}, {QStringLiteral("ListView"), Kind::ListView},
      {QStringLiteral("窗口EX"), Kind::WindowEx},     {QStringLiteral("WindowEx"), Kind::WindowEx},
      {QStringLiteral("按钮EX"), Kind::ButtonEx},     {QStringLiteral("ButtonEx"), Kind::ButtonEx},
      {QStringLiteral("标签EX"), Kind::LabelEx},      {QStringLiteral("LabelEx"), Kind::LabelEx},
      {QStringLiteral("滑块条EX"), Kind::Slider},     {QStringLiteral("SliderbarEx"), Kind::Slider},
  };
  auto it = kinds.find(type);
  if (it != kinds.end()) {
    kind = it->second;
    return true;
  }
  // Library types are looked up by the GBK form of the name first, then by its UTF-8 bytes as the
  // English name.
  unitType = findUnitType(fromQt(type));
  if (!unitType) unitType = findUnitType(type.toStdString());
  // The kind is set to Library even when no type is found; the caller acts on the false return.
  kind = Kind::Library;
  return unitType != nullptr;
}

// Reads every window into a local map first and merges them into gTemplates only when each
// component type is known, so a text that fails adds nothing.
bool parseTemplates(const QByteArray& json, const QDir& base) {
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  // Bad JSON or a top level that is no object rejects the whole text.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  std::map<WindowId, WindowTemplate> parsed;
  for (const QJsonValue& wv : doc.object().value(QLatin1String("windows")).toArray()) {
    QJsonObject wo = wv.toObject();
    WindowTemplate t;
    t.name = wo.value(QLatin1String("name")).toString().toStdString();
    t.id = jsonInt(wo, "id");
    t.unit = jsonInt(wo, "unit");
    t.x = jsonInt(wo, "x");
    t.y = jsonInt(wo, "y");
    // Defaults when a key is missing: a window 400×300, a component 80×24, a column 50 wide.
    t.width = jsonInt(wo, "width", 400);
    t.height = jsonInt(wo, "height", 300);
    t.title = jsonText(wo, "title");
    t.icon = readAsset(wo, "icon", base);
    t.events = jsonBindings(wo);
    for (const QJsonValue& cv : wo.value(QLatin1String("components")).toArray()) {
      QJsonObject co = cv.toObject();
      ComponentTemplate c;
      c.name = co.value(QLatin1String("name")).toString().toStdString();
      if (!kindOf(co.value(QLatin1String("type")).toString(), c.kind, c.unitType)) {
        std::fprintf(stderr, "template: unknown component type of %s\n", c.name.c_str());
        // One unknown component type rejects the whole text.
        return false;
      }
      c.id = jsonInt(co, "id");
      c.parent = jsonInt(co, "parent");
      c.x = jsonInt(co, "x");
      c.y = jsonInt(co, "y");
      c.width = jsonInt(co, "width", 80);
      c.height = jsonInt(co, "height", 24);
      c.caption = jsonText(co, "caption");
      c.picture = readAsset(co, "picture", base);
      c.fit = co.value(QLatin1String("fit")).toString().toStdString();
      // visible is true and disabled false when the key is absent.
      c.visible = co.value(QLatin1String("visible")).toBool(true);
      c.disabled = co.value(QLatin1String("disabled")).toBool(false);
      // settings is base64 text decoded into raw bytes; an absent key gives an empty block.
      QByteArray settings =
          QByteArray::fromBase64(co.value(QLatin1String("settings")).toString().toLatin1());
      c.settings.assign(settings.begin(), settings.end());
      for (const QJsonValue& col : co.value(QLatin1String("columns")).toArray())
        c.columns.push_back(
            Column{jsonText(col.toObject(), "caption"), jsonInt(col.toObject(), "width", 50)});
      c.events = jsonBindings(co);
      t.components.push_back(std::move(c));
    }
    WindowId id = t.id;
    // A later window with the same id in the same text replaces the earlier one.
    parsed[id] = std::move(t);
  }
  // Templates already held under the same ids are overwritten, all others are kept.
  for (auto& [id, t] : parsed) gTemplates[id] = std::move(t);
  return true;
}

// ---- building ---------------------------------------------------------------------------------

LRESULT listMessage(Component* c, UINT msg, WPARAM wp, LPARAM lp);

// Creates the component's widget under its parent (the window, or the component named by parent),
// attaches it as a child window with id t.id and appends it to w->components; since lookups search
// w->components, a parent must come before its children in the template.
void buildComponent(Window* w, const ComponentTemplate& t) {
  auto c = std::make_unique<Component>();
  c->window = w;
  c->tpl = &t;
  QWidget* parent = w->widget;
  HWND parentHandle = w->hwnd;
  // A parent id that is not built yet, or has no widget, falls back to the window itself.
  if (t.parent != 0) {
    if (Component* p = findComponent(w, t.parent); p && p->widget) {
      parent = p->widget;
      parentHandle = p->hwnd;
    }
  }
  QWidget* widget = nullptr;
  switch (t.kind) {
    case Kind::Label:
    case Kind::LabelEx: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      // Only Label wraps its lines; LabelEx keeps them unbroken in a fixed font.
      label->setWordWrap(t.kind == Kind::Label);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setText(captionToQt(t.caption));
      if (t.kind == Kind::LabelEx) label->setFont(QFont(QStringLiteral("SimSun")));
      widget = label;
      break;
    }
    case Kind::Picture: {
      auto* picture = new PictureWidget(parent, t.fit);
      picture->setPicture(t.picture);
      // The bytes are kept, so getProperty returns the picture as it was set.
      c->picture = t.picture;
      widget = picture;
      break;
    }
    case Kind::Shape: {
      widget = new QWidget(parent);
      // Other libraries put their windows in here by the X window id.
      widget->setAttribute(Qt::WA_NativeWindow);
      // Keeps Qt from making the component's ancestors native windows too.
      widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
      break;
    }
    case Kind::ListView: {
      auto* tree = new ListWidget(parent);
      tree->setRootIsDecorated(false);
      tree->setUniformRowHeights(true);
      tree->setItemsExpandable(false);
      tree->setSelectionBehavior(QAbstractItemView::SelectRows);
      tree->setAllColumnsShowFocus(true);
      tree->header()->setSectionsClickable(false);
      tree->header()->setStretchLastSection(false);
      tree->setColumnCount(static_cast<int>(t.columns.size()));
      QStringList labels;
      for (const Column& col : t.columns) labels << toQt(col.caption);
      tree->setHeaderLabels(labels);
      for (int i = 0; i < static_cast<int>(t.columns.size()); ++i) {
        tree->setColumnWidth(i, t.columns[i].width);
        // The header item's UserRole holds each column's header image index; -1 is none, as
        // applyHeaderImages reads it.
        tree->headerItem()->setData(i, Qt::UserRole, -1);
      }
      widget = tree;
      break;
    }
    case Kind::WindowEx: {
      widget = new QWidget(parent);
      // It only carries a title (kWindowTitle) and takes no clicks from what lies below it.
      widget->setAttribute(Qt::WA_TransparentForMouseEvents);
      break;
    }
    case Kind::ButtonEx: {
      auto* button = new QPushButton(captionToQt(t.caption), parent);
      button->setFont(QFont(QStringLiteral("SimSun")));
      Component* raw = c.get();
      // A click raises the component's event bound under key "0".
      QObject::connect(button, &QPushButton::clicked, button, [raw] {
        Event e;
        e.window = raw->window->tpl->id;
        e.unit = raw->tpl->id;
        raiseComponent(raw, "0", e);
      });
      widget = button;
      break;
    }
    case Kind::Slider: {
      auto* slider = new SliderWidget(parent);
      Component* raw = c.get();
      QObject::connect(slider, &QSlider::valueChanged, slider, [raw, slider](int) {
        // Positions set through setPosition are skipped; changes made by the user raise event "0".
        if (slider->programmatic()) return;
        Event e;
        e.window = raw->window->tpl->id;
        e.unit = raw->tpl->id;
        raiseComponent(raw, "0", e);
      });
      widget = slider;
      break;
    }
    case Kind::Library: {
      Component* raw = c.get();
      // Appended before creation, so findComponent already finds it while createLibraryUnit runs;
      // no Qt widget or geometry is set up here.
      w->components.push_back(std::move(c));
      createLibraryUnit(raw, parentHandle);
      return;
    }
  }
  if (t.parent != 0 && parent != w->widget) {
    // Windows of their own inside the shape box, so that X stacks them with the windows other
    // libraries make in there.
    widget->setAttribute(Qt::WA_NativeWindow);
    widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
  }
  widget->setGeometry(t.x, t.y, t.width, t.height);
  widget->installEventFilter(mouseFilter());
  // Hidden or disabled only when the template says so; the widget's defaults cover the rest.
  if (!t.visible) widget->setVisible(false);
  if (t.disabled) widget->setEnabled(false);
  c->widget = widget;
  win32::WindowHooks hooks;
  if (t.kind == Kind::Shape) {
    // A window made in here later (a player's video window) goes below the template's own
    // components: the start picture covers the video until it is hidden, and takes the clicks.
    const UnitId shapeId = t.id;
    // Raises each template component inside this shape box above the newly created window.
    hooks.childCreated = [w, shapeId](HWND) {
      for (auto& other : w->components)
        if (other->tpl->parent == shapeId && other->widget) other->widget->raise();
    };
  }
  if (t.kind == Kind::ListView) {
    Component* raw = c.get();
    hooks.handler = [raw](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_CLOSE) return 0;  // a list is no window of its own to close
      // List-view messages (the LVM range) go to listMessage; every other message gets default
      // handling.
      if (msg >= LVM_FIRST && msg < LVM_FIRST + 0x100) return listMessage(raw, msg, wp, lp);
      return DefWindowProcA(h, msg, wp, lp);
    };
  }
  // attachWidget gives the widget a handle under parentHandle with child id t.id, by which
  // GetDlgItem and componentByHandle find it.
  c->hwnd = win32::attachWidget(widget, parentHandle, t.id, std::move(hooks));
  w->components.push_back(std::move(c));
}

// A close request on the window's handle destroys it at once; every message returns 0.
LRESULT windowMessage(WindowId id, HWND, UINT msg, WPARAM, LPARAM) {
  Window* w = findWindow(id);
  if (!w) return 0;
  if (msg == WM_CLOSE) destroyNow(w);
  return 0;
}

QRect outer(Window* w) {
  return win32::outerRect(w->widget);
}

void moveWindowTo(Window* w, const QRect& target) {
  // A target equal to the current frame does nothing and raises no event; a real change goes
  // through notifyMoved, which still raises nothing when only the size changed.
  if (!w->widget) return;
  if (target == outer(w)) return;
  win32::setOuterRect(w->widget, target);
  notifyMoved(w);
}

void raisePositionChanged(Window* w) {
  // Remembers the corner, so notifyMoved stays quiet until it changes again.
  w->lastNotified = outer(w).topLeft();
  Event e;
  e.window = w->tpl->id;
  e.unit = w->tpl->unit;
  raise(w->tpl->events, "positionChanged", e);
}

void notifyMoved(Window* w) {
  // No events while the window is being destroyed or before loadWindowNow has marked it created.
  if (!w->widget || w->destroying || !w->created) return;
  if (outer(w).topLeft() == w->lastNotified) return;
  raisePositionChanged(w);
}

void quitIfEmpty() {
  // Quits only the innermost runMessageLoop, which then restores the loop outside it.
  if (gLoaded.empty() && gMainLoop) gMainLoop->quit();
}

void postDestroy(WindowId id) {
  // Runs later on the UI thread and looks the window up again, so a window destroyed meanwhile is
  // skipped.
  uithread::post([id] {
    if (Window* w = findWindow(id)) destroyNow(w);
  });
}

// Ends a window: its "will be destroyed" event, then the window and its components go.
void destroyNow(Window* w) {
  // Stops a second destroy, as from a handler of the event raised below.
  if (w->destroying) return;
  // A library call still in progress on this window (WindowInUse) defers the end; the last
  // WindowInUse to finish posts it.
  if (w->libraryCalls > 0) {
    w->destroyDeferred = true;
    return;
  }
  w->destroying = true;
  Event e;
  e.window = w->tpl->id;
  e.unit = w->tpl->unit;
  // Handlers run while the window is still in gLoaded and all of it can be used.
  raise(w->tpl->events, "willBeDestroyed", e);
  auto it = gLoaded.find(w->tpl->id);
  // Only the window still registered under its id is taken out and destroyed.
  if (it == gLoaded.end() || it->second.get() != w) return;
  // owned keeps the Window alive until this function returns, after DestroyWindow and the
  // notifications it causes.
  std::unique_ptr<Window> owned = std::move(it->second);
  gLoaded.erase(it);
  // While it is in gDying, findComponentAnywhere still finds its components for the libraries'
  // code-2000 notifications.
  gDying.push_back(w);
  if (w->hwnd) DestroyWindow(w->hwnd);  // library components hear of it here (code 2000)
  gDying.erase(std::remove(gDying.begin(), gDying.end(), w), gDying.end());
  // A modal loadWindowNow waiting on this window returns.
  if (w->modalLoop) w->modalLoop->quit();
  quitIfEmpty();
}

bool loadWindowNow(WindowId id, bool modal) {
  // A window that is already loaded is only brought to the front, and true is returned; an unknown
  // id gives false.
  if (Window* loaded = findWindow(id)) {
    if (loaded->widget) {
      loaded->widget->raise();
      loaded->widget->activateWindow();
    }
    return true;
  }
  auto tplIt = gTemplates.find(id);
  if (tplIt == gTemplates.end()) return false;
  const WindowTemplate& t = tplIt->second;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->tpl = &t;
  auto* form = new FormWidget(w);
  w->widget = form;
  win32::setWindowTitle(form, toQt(t.title));
  if (!t.icon.empty()) {
    QImage icon = img::decodeStill(t.icon);
    if (!icon.isNull()) form->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  }
  win32::WindowHooks hooks;
  hooks.handler = [id](HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return windowMessage(id, h, msg, wp, lp);
  };
  hooks.moveTo = [id](const QRect& r) {
    if (Window* win = findWindow(id)) moveWindowTo(win, r);
  };
  // A top-level window: no parent handle, child id 0.
  w->hwnd = win32::attachWidget(form, nullptr, 0, std::move(hooks));
  // Registered before its components are built, so lookups by id during a library's creation find
  // the window.
  gLoaded[id] = std::move(owned);
  // Components are built in template order.
  for (const ComponentTemplate& ct : t.components) buildComponent(w, ct);
  // Modality is set before show, when Qt applies it.
  if (modal) form->setWindowModality(Qt::ApplicationModal);
  // The template's place is the outer corner, its size the client area's.
  win32::placeTopLevel(form, QPoint(t.x, t.y), QSize(t.width, t.height));
  form->show();
  // The shown position is the baseline against which the first real move is compared.
  w->lastNotified = outer(w).topLeft();
  // From here on, moves raise positionChanged.
  w->created = true;
  Event e;
  e.window = id;
  e.unit = t.unit;
  raise(t.events, "created", e);
  // The window's first placement is a position change too: handlers that track where the
  // window was learn its first place before the first move.
  if (findWindow(id) == w && w->widget && !w->destroying) raisePositionChanged(w);
  // The created handler may have destroyed the window; then the first position event and the modal
  // loop are skipped.
  if (modal && findWindow(id) == w) {
    QEventLoop loop;
    w->modalLoop = &loop;
    // Returns when destroyNow quits this loop, which is also when the Window is freed.
    loop.exec();
  }
  return true;
}

// ---- addressing -------------------------------------------------------------------------------

struct Target {
  Window* window = nullptr;
  Component* component = nullptr;  // null: the window itself
  explicit operator bool() const { return window != nullptr; }
};

// The window or component; a missing one is fatal on the UI thread and dropped for a worker.
Target resolve(WindowId wid, UnitId unit, bool fromWorker) {
  // A worker's call is dropped when the target is missing, so the worker goes on without its
  // result.
  Window* w = findWindow(wid);
  if (w) {
    // A unit equal to the window's own unit id addresses the window itself.
    if (unit == w->tpl->unit) return {w, nullptr};
    if (Component* c = findComponent(w, unit)) return {w, c};
  }
  // fatalError does not return.
  if (!fromWorker) fatalError(kErrorNotLoaded, gbk(kNotLoaded));
  return {};
}

// Runs `fn` on the UI thread with the resolved target.
template <class F>
void withTarget(WindowId wid, UnitId unit, F fn) {
  // Decided on the caller's thread, before the work moves to the UI thread.
  bool fromWorker = !uithread::isUiThread();
  uithread::call([&] {
    if (Target t = resolve(wid, unit, fromWorker)) fn(t);
  });
}

QWidget* widgetOfTarget(const Target& t) {
  // Library components have no widget of their own here, so the widget of their handle is looked
  // up.
  if (!t.component) return t.window->widget;
  if (t.component->widget) return t.component->widget;
  return win32::widgetOf(t.component->hwnd);
}

// ---- properties -------------------------------------------------------------------------------

Value getCommon(const Target& t, int property) {
  // Tag and mouse pointer are stored values and answer even without a widget; position, size,
  // visibility and disablement come from the widget, and a window's from its outer frame
  // rectangle.
  QWidget* w = widgetOfTarget(t);
  Text& tag = t.component ? t.component->tag : t.window->tag;
  std::int64_t pointer = t.component ? t.component->pointer : t.window->pointer;
  if (property == kTag) return tag;
  if (property == kMousePointer) return pointer;
  if (!w) return {};
  QRect r = t.component ? w->geometry() : outer(t.window);
  switch (property) {
    case kLeft:
      return r.left();
    case kTop:
      return r.top();
    case kWidth:
      return r.width();
    case kHeight:
      return r.height();
    case kVisible:
      // isHidden reports the widget's own flag, so a component in a hidden window still reads as
      // visible.
      return !w->isHidden();
    case kDisabled:
      // Qt sets WA_ForceDisabled only by the widget's own setEnabled(false), so a component
      // disabled through its parent reads as enabled.
      return w->testAttribute(Qt::WA_ForceDisabled);
  }
  return {};
}

// Parts left unset keep their current value and sizes are clamped at 0: setting width -5 on a
// component at 10,20 sized 80×24 gives 10,20 sized 0×24.
void moveTarget(const Target& t, std::optional<int> left, std::optional<int> top,
                std::optional<int> width, std::optional<int> height) {
  QWidget* w = widgetOfTarget(t);
  if (!w) return;
  QRect r = t.component ? w->geometry() : outer(t.window);
  QRect target(left.value_or(r.left()), top.value_or(r.top()),
               std::max(0, width.value_or(r.width())), std::max(0, height.value_or(r.height())));
  if (target == r) return;
  // Components move within their parent; windows go through moveWindowTo so that positionChanged
  // is raised.
  if (t.component)
    w->setGeometry(target);
  else
    moveWindowTo(t.window, target);
}

// Pointer numbers 1 to 5, 11 and 12 map to the Qt shapes below; any other number gives the arrow.
Qt::CursorShape cursorFor(std::int64_t pointer) {
  switch (pointer) {
    case 1:
      return Qt::ArrowCursor;
    case 2:
      return Qt::CrossCursor;
    case 3:
      return Qt::IBeamCursor;
    case 4:
      return Qt::PointingHandCursor;
    case 5:
      return Qt::SizeAllCursor;
    case 11:
      return Qt::WaitCursor;
    case 12:
      return Qt::ForbiddenCursor;
    default:
      return Qt::ArrowCursor;
  }
}

// Returns false for a number that is no common property; each common one returns true even when
// there is no widget to apply it to.
bool setCommon(const Target& t, int property, const Value& v) {
  QWidget* w = widgetOfTarget(t);
  switch (property) {
    case kLeft:
      moveTarget(t, static_cast<int>(v.toInt()), {}, {}, {});
      return true;
    case kTop:
      moveTarget(t, {}, static_cast<int>(v.toInt()), {}, {});
      return true;
    case kWidth:
      moveTarget(t, {}, {}, static_cast<int>(v.toInt()), {});
      return true;
    case kHeight:
      moveTarget(t, {}, {}, {}, static_cast<int>(v.toInt()));
      return true;
    case kTag:
      (t.component ? t.component->tag : t.window->tag) = v.toText();
      return true;
    case kVisible:
      if (w) w->setVisible(v.toBool());
      return true;
    case kDisabled:
      if (w) w->setEnabled(!v.toBool());
      return true;
    case kMousePointer:
      (t.component ? t.component->pointer : t.window->pointer) = v.toInt();
      if (w) {
        // Zero removes the widget's own cursor, so it shows its parent's again.
        if (v.toInt() == 0)
          w->unsetCursor();
        else
          w->setCursor(cursorFor(v.toInt()));
      }
      return true;
  }
  return false;
}

void applyHeaderImages(Component* c);

Value getProperty(const Target& t, int property) {
  // Numbers up to kMousePointer are common to every target; above that a window answers only its
  // caption and a component only the properties of its kind, with empty for the rest.
  if (property <= kMousePointer) return getCommon(t, property);
  if (!t.component) {
    if (property == kCaption) return fromQt(t.window->widget->windowTitle());
    return {};
  }
  Component* c = t.component;
  switch (c->tpl->kind) {
    case Kind::Label:
    case Kind::LabelEx:
      if (property == kCaption) {
        QString s = static_cast<QLabel*>(c->widget.data())->text();
        // Label texts come back with CR LF line breaks, undoing captionToQt; LabelEx texts keep
        // their plain newlines.
        if (c->tpl->kind == Kind::Label) s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return fromQt(s);
      }
      break;
    case Kind::ButtonEx:
      if (property == kCaption) return fromQt(static_cast<QPushButton*>(c->widget.data())->text());
      break;
    case Kind::Slider:
      // A slider's caption property is its position, 0 to 100.
      if (property == kCaption) return static_cast<QSlider*>(c->widget.data())->value();
      break;
    case Kind::Picture:
      if (property == kPicture) return c->picture;
      break;
    case Kind::ListView:
      if (property == kHeaderImageList) return c->imageList;
      break;
    case Kind::WindowEx:
      if (property == kWindowTitle) return c->text;
      break;
    case Kind::Library:
      return getLibraryProperty(c, property);
    case Kind::Shape:
      break;
  }
  return {};
}

void setProperty(const Target& t, int property, const Value& v) {
  // Mirrors getProperty: a number that is not a property of the target's kind is ignored.
  if (property <= kMousePointer) {
    setCommon(t, property, v);
    return;
  }
  if (!t.component) {
    if (property == kCaption) win32::setWindowTitle(t.window->widget, toQt(v.toText()));
    return;
  }
  Component* c = t.component;
  switch (c->tpl->kind) {
    case Kind::Label:
    case Kind::LabelEx:
      if (property == kCaption)
        static_cast<QLabel*>(c->widget.data())->setText(captionToQt(v.toText()));
      break;
    case Kind::ButtonEx:
      if (property == kCaption)
        static_cast<QPushButton*>(c->widget.data())->setText(captionToQt(v.toText()));
      break;
    case Kind::Slider:
      if (property == kCaption)
        static_cast<SliderWidget*>(c->widget.data())
            ->setPosition(static_cast<int>(std::clamp<std::int64_t>(v.toInt(), 0, 100)));
      break;
    case Kind::Picture:
      if (property == kPicture) {
        c->picture = v.toBytes();
        static_cast<PictureWidget*>(c->widget.data())->setPicture(c->picture);
      }
      break;
    case Kind::ListView:
      if (property == kHeaderImageList) {
        c->imageList = v.toBytes();
        // Header icons are rebuilt from the new list, using the index each column already stores.
        applyHeaderImages(c);
      }
      break;
    case Kind::WindowEx:
      if (property == kWindowTitle) {
        c->text = v.toText();
        // The window's title follows, so the component's text and the window's caption change
        // together.
        win32::setWindowTitle(t.window->widget, toQt(c->text));
      }
      break;
    case Kind::Library:
      setLibraryProperty(c, property, v);
      break;
    case Kind::Shape:
      break;
  }
}

// ---- list view --------------------------------------------------------------------------------

QTreeWidget* treeOf(const Target& t) {
  // Null for the window itself or for a component that is not a list view.
  if (!t.component || t.component->tpl->kind != Kind::ListView) return nullptr;
  return static_cast<QTreeWidget*>(t.component->widget.data());
}

QList<QPixmap> headerPixmaps(const Bytes& value) {
  QList<QPixmap> out;
  // Reads the bytes made by makeHeaderImageList: the tag "MITL", four bytes not read here, width
  // and height as 16-bit little-endian, then a PNG strip; 12 bytes or fewer, or another tag, give
  // no images.
  if (value.size() <= 12 || std::memcmp(value.data(), "MITL", 4) != 0) return out;
  int w = value[8] | (value[9] << 8);
  int h = value[10] | (value[11] << 8);
  QImage strip = img::decodePng(value.data() + 12, value.size() - 12);
  if (strip.isNull() || w <= 0 || h <= 0) return out;
  // Example: a 64×16 strip with w 16 gives four images; a leftover narrower than w is dropped, and
  // h is cut to the strip's height.
  for (int x = 0; x + w <= strip.width(); x += w)
    out.push_back(QPixmap::fromImage(strip.copy(x, 0, w, std::min(h, strip.height()))));
  return out;
}

void applyHeaderImages(Component* c) {
  auto* tree = static_cast<QTreeWidget*>(c->widget.data());
  QList<QPixmap> images = headerPixmaps(c->imageList);
  QTreeWidgetItem* header = tree->headerItem();
  for (int col = 0; col < tree->columnCount(); ++col) {
    int index = header->data(col, Qt::UserRole).toInt();
    // An index of -1 or one past the list clears that column's icon.
    header->setIcon(col, index >= 0 && index < images.size() ? QIcon(images[index]) : QIcon());
  }
}

// Merge sort that stays within bounds whatever the comparison answers.
void sortItems(std::vector<QTreeWidgetItem*>& items, PFNLVCOMPARE compare, LPARAM param) {
  // Bottom-up passes: width 1 merges pairs, width 2 runs of two, and so on; each pass writes every
  // item into buffer exactly once.
  std::vector<QTreeWidgetItem*> buffer(items.size());
  auto value = [](QTreeWidgetItem* i) {
    // The comparison receives each row's stored value (setRowValue), the way list-view sort
    // callbacks receive item data.
    return static_cast<LPARAM>(i->data(0, Qt::UserRole).toLongLong());
  };
  for (size_t width = 1; width < items.size(); width *= 2) {
    for (size_t lo = 0; lo < items.size(); lo += 2 * width) {
      // Ends are clamped to the size, so the last run may be short or its partner empty: with 5
      // items and width 2 the runs are [0,2), [2,4) and [4,5) merged with nothing.
      size_t mid = std::min(lo + width, items.size()), hi = std::min(lo + 2 * width, items.size());
      size_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi)
        buffer[o++] =
            compare(value(items[a]), value(items[b]), param) <= 0 ? items[a++] : items[b++];
      while (a < mid) buffer[o++] = items[a++];
      while (b < hi) buffer[o++] = items[b++];
    }
    // buffer becomes the next pass's input; the next pass overwrites all of its old contents.
    items.swap(buffer);
  }
}

LRESULT listMessage(Component* c, UINT msg, WPARAM wp, LPARAM lp) {
  // Handles sorting and column width; any other list message returns 0.
  auto* tree = static_cast<ListWidget*>(c->widget.data());
  if (!tree) return 0;
  if (msg == LVM_SORTITEMS) {
    // lParam is the comparison function and wParam its extra argument, in the order list-view
    // sorting uses them.
    auto compare = reinterpret_cast<PFNLVCOMPARE>(lp);
    if (!compare) return FALSE;
    // Rows are taken out of the tree, sorted, and put back in one batch; a null comparison returns
    // before this and leaves them in place.
    QList<QTreeWidgetItem*> taken = tree->invisibleRootItem()->takeChildren();
    std::vector<QTreeWidgetItem*> items(taken.begin(), taken.end());
    sortItems(items, compare, static_cast<LPARAM>(wp));
    tree->invisibleRootItem()->addChildren(QList<QTreeWidgetItem*>(items.begin(), items.end()));
    return TRUE;
  }
  if (msg == LVM_SETCOLUMNWIDTH) {
    int col = static_cast<int>(wp);
    if (col < 0 || col >= tree->columnCount()) return FALSE;
    int width = static_cast<int>(lp);
    // The autosize codes choose the content's width, or the wider of content and header.
    if (width == LVSCW_AUTOSIZE_USEHEADER)
      width = std::max(tree->sizeHintForColumn(col), tree->header()->sectionSizeHint(col));
    else if (width == LVSCW_AUTOSIZE)
      width = tree->sizeHintForColumn(col);
    // A negative width becomes 0.
    tree->setColumnWidth(col, std::max(0, width));
    return TRUE;
  }
  return 0;
}

// Returns fallback when the target is not a list view, or is missing and the call came from a
// worker.
template <class R, class F>
R withList(WindowId wid, UnitId unit, R fallback, F fn) {
  R result = fallback;
  withTarget(wid, unit, [&](const Target& t) {
    if (QTreeWidget* tree = treeOf(t)) result = fn(tree, t.component);
  });
  return result;
}

}  // namespace

WindowInUse::WindowInUse(Window* w) : window_(w) {
  // Counts library calls in progress on the window; destroyNow defers while any is open.
  if (window_) ++window_->libraryCalls;
}

WindowInUse::~WindowInUse() {
  // Only the last call out, and only when a destroy was deferred, posts it; clearing the flag
  // posts it once.
  if (!window_ || --window_->libraryCalls > 0 || !window_->destroyDeferred) return;
  window_->destroyDeferred = false;
  postDestroy(window_->tpl->id);
}

// ---- internal lookups -------------------------------------------------------------------------

Window* findWindow(WindowId id) {
  auto it = gLoaded.find(id);
  return it == gLoaded.end() ? nullptr : it->second.get();
}

Component* findComponent(Window* w, UnitId id) {
  if (!w) return nullptr;
  // Linear search; the first component with that id wins.
  for (auto& c : w->components)
    if (c->tpl->id == id) return c.get();
  return nullptr;
}

Component* findComponentAnywhere(WindowId window, UnitId unit) {
  if (Component* c = findComponent(findWindow(window), unit)) return c;
  // A window has this id in gDying only while DestroyWindow runs on it in destroyNow.
  for (Window* w : gDying)
    if (w->tpl->id == window) return findComponent(w, unit);
  return nullptr;
}

Component* componentByHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  // Searches loaded windows only, so components of a dying window are not found by handle.
  for (auto& [id, w] : gLoaded)
    for (auto& c : w->components)
      if (c->hwnd == hwnd) return c.get();
  return nullptr;
}

bool raise(const Bindings& bindings, const std::string& key, Event& event) {
  // Returns false when the key has no binding or no handler is registered under the bound name; a
  // handler that throws ends the process through fatalError.
  auto it = bindings.find(key);
  if (it == bindings.end()) return false;
  // Copied out, so the mutex is not held while the handler runs and the handler can register
  // others.
  Handler handler;
  {
    std::lock_guard lock(gHandlersMutex);
    auto h = gHandlers.find(it->second);
    if (h == gHandlers.end()) return false;
    handler = h->second;
  }
  try {
    handler(event);
  } catch (const std::exception& e) {
    fatalError(kErrorHandler, e.what());
  } catch (...) {
    fatalError(kErrorHandler, "handler failed");
  }
  return true;
}

bool raiseComponent(Component* c, const std::string& key, Event& event) {
  return raise(c->tpl->events, key, event);
}

}  // namespace detail

using namespace detail;

// ---- public API -------------------------------------------------------------------------------

void registerHandlerFunction(const std::string& name, Handler handler) {
  std::lock_guard lock(gHandlersMutex);
  // A later registration under the same name replaces the earlier one.
  gHandlers[name] = std::move(handler);
}

namespace {

// Whether Qt is about to load its X platform: none named (Qt's default here), or only xcb named.
// The list is read as Qt reads it: entries split at ';' and a name from its options at ':', empty
// parts skipped, names without case. A platform the user chose otherwise, alone or as a fallback,
// is left to Qt, and so is a list that names none.
bool qtWillUseX() {
  const char* platforms = std::getenv("QT_QPA_PLATFORM");
  if (!platforms || !*platforms) return true;
  bool named = false;
  for (std::string_view rest(platforms); !rest.empty();) {
    std::string_view entry = rest.substr(0, rest.find(';'));
    // Drops the entry and its ';', or the rest when no ';' follows.
    rest.remove_prefix(std::min(entry.size() + 1, rest.size()));
    // Leading colons are skipped, so ":xcb" reads as xcb.
    entry.remove_prefix(std::min(entry.find_first_not_of(':'), entry.size()));
    if (entry.empty()) continue;
    const std::string_view name = entry.substr(0, entry.find(':'));  // options follow a colon
    // Example: "xcb;wayland" returns false at wayland, while "XCB:foo=1" counts as xcb.
    if (name.size() != 3 || strncasecmp(name.data(), "xcb", 3) != 0) return false;
    named = true;
  }
  // A list of separators alone, such as ";;", names none and gives false.
  return named;
}

// Without its X display Qt finds no platform and aborts the process. The program needs X (its
// hotkeys and window frames are X's), so it ends here with a line saying how to give it one. A
// loopback connection costs well under a millisecond of the start. The connection is returned
// open, to be closed once Qt holds its own: a server that ends or resets with its last client
// would otherwise do so between the two.
xcb_connection_t* requireXDisplay() {
  // For another platform nothing is checked and nothing is left open.
  if (!qtWillUseX()) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(c)) return c;
  xcb_disconnect(c);
  const char* display = std::getenv("DISPLAY");
  const std::string what = display && *display
                               ? "cannot open X display \"" + std::string(display) + "\""
                               : std::string("no X display (DISPLAY is empty or not set)");
  std::fprintf(stderr,
               "quavimo: %s: the program needs X11; set DISPLAY to a running X server, on a "
               "Wayland desktop its X compatibility server (Xwayland)\n",
               what.c_str());
  // Ends before Qt starts, so no application object exists yet.
  std::exit(1);
}

}  // namespace

void startRuntime(const RuntimeOptions& options) {
  // Sets the process up once: options, the application object when there is none, the UI thread,
  // COM, then the working folder if asked.
  if (gStarted) return;
  gStarted = true;
  gOptions = options;
  if (!QApplication::instance()) {
    // The environment was set before main: without a display, Qt's offscreen platform.
    (void)processenv::setUp();
    xcb_connection_t* check = requireXDisplay();
    // Statics because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "quavimo";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the process
    // Closed only now that Qt holds its own connection.
    if (check) xcb_disconnect(check);
  }
  // Closing windows does not end the program; quitIfEmpty and runMessageLoop decide that.
  QApplication::setQuitOnLastWindowClosed(false);
  uithread::attach();
  CoInitialize(nullptr);
  if (options.changeToProgramFolder) QDir::setCurrent(QCoreApplication::applicationDirPath());
}

bool loadTemplates(const std::string& path) {
  // Parsed on the UI thread, where gTemplates is used; assets resolve against the file's own
  // folder.
  return uithread::callFor([&] {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    return parseTemplates(f.readAll(), QFileInfo(f).absoluteDir());
  });
}

bool loadTemplatesFromText(const std::string& utf8Json, const std::string& baseFolder) {
  return uithread::callFor([&] {
    return parseTemplates(QByteArray::fromStdString(utf8Json),
                          QDir(QString::fromStdString(baseFolder)));
  });
}

void setExitRoutine(std::function<void()> routine) {
  gExitRoutine = std::move(routine);
}

void runMessageLoop() {
  // Only the UI thread runs the loop; with no window loaded it only flushes deferred deletions and
  // returns.
  if (!uithread::isUiThread()) return;
  if (!gLoaded.empty()) {
    QEventLoop loop;
    // Saving the outer loop lets nested calls each return to the loop around them.
    QEventLoop* outer = gMainLoop;
    gMainLoop = &loop;
    loop.exec();
    gMainLoop = outer;
  }
  // Windows whose deletion was deferred go now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// The application object goes before main returns, so that what lives on it ends in order while
// the process is still whole (threads of the libraries may still run): the objects whose deletion
// was deferred (closed windows, views and their pages), the events their ends posted, then the
// application, whose post routines end what the libraries started (the browser engine).
void endApplication() {
  if (!uithread::isUiThread() || !QCoreApplication::instance()) return;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  uithread::detach();  // a worker's later call is dropped, not posted to a dead loop
  delete QCoreApplication::instance();
}

}  // namespace

void finishRuntime() {
  // Runs the exit routine at most once; fatalError ends the process without it.
  if (gExitRan) return;
  gExitRan = true;
  if (gExitRoutine) gExitRoutine();
}

int runProgram(const std::function<int()>& entry, const RuntimeOptions& options) {
  startRuntime(options);
  // The exit routine runs before endApplication deletes the application object, so it can still
  // use windows and Qt.
  int result = entry ? entry() : 0;
  finishRuntime();
  endApplication();
  return result;
}

void processPendingMessages() {
  // Delivers posted events, then handles pending ones once, without waiting for more.
  if (!uithread::isUiThread() || !QCoreApplication::instance()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool loadWindow(WindowId window, bool modal) {
  return uithread::callFor([&] { return loadWindowNow(window, modal); });
}

void loadStartWindow(WindowId window) {
  if (!loadWindow(window, false)) fatalError(kErrorStartWindow, gbk("载入启动窗口失败"));
}

bool isWindowLoaded(WindowId window, UnitId ownUnit) {
  // True only when the id is loaded and its template's own unit is ownUnit.
  return uithread::callFor([&] {
    Window* w = findWindow(window);
    return w && w->tpl->unit == ownUnit;
  });
}

void destroyWindow(WindowId window, UnitId ownUnit) {
  // Posted, so a caller on any thread, a handler of this window included, returns before the
  // window goes.
  uithread::post([window, ownUnit] {
    Window* w = findWindow(window);
    if (w && w->tpl->unit == ownUnit) destroyNow(w);
  });
}

HWND windowHandle(WindowId window, UnitId unit) {
  // Null when a worker's target is missing; a component's handle is its own child window, a
  // window's its top-level one.
  HWND result = nullptr;
  withTarget(window, unit,
             [&](const Target& t) { result = t.component ? t.component->hwnd : t.window->hwnd; });
  return result;
}

void moveWindow(WindowId window, UnitId unit, std::optional<int> left, std::optional<int> top,
                std::optional<int> width, std::optional<int> height) {
  withTarget(window, unit, [&](const Target& t) { moveTarget(t, left, top, width, height); });
}

Value getProperty(WindowId window, UnitId unit, int property) {
  Value result;
  withTarget(window, unit, [&](const Target& t) { result = detail::getProperty(t, property); });
  return result;
}

void setProperty(WindowId window, UnitId unit, int property, const Value& value) {
  withTarget(window, unit, [&](const Target& t) { detail::setProperty(t, property, value); });
}

void repaintNow(WindowId window, UnitId unit) {
  // Paints at once when the window has not painted this frame, else only schedules a paint; a
  // scroll area's viewport is painted too, since its content is drawn there.
  withTarget(window, unit, [&](const Target& t) {
    QWidget* w = widgetOfTarget(t);
    if (!w) return;
    auto* form = static_cast<FormWidget*>(t.window->widget.data());
    // The window's widget is the FormWidget made in loadWindowNow; without one the paint happens
    // at once.
    const bool now = !form || form->mayPaintNow();
    auto* scroll = qobject_cast<QAbstractScrollArea*>(w);
    if (now) {
      w->repaint();
      if (scroll) scroll->viewport()->repaint();
    } else {
      w->update();
      if (scroll) scroll->viewport()->update();
    }
  });
}

namespace listview {

void deleteAllRows(WindowId window, UnitId list) {
  // Removes every row; the columns and header stay.
  withList(window, list, 0, [](QTreeWidget* tree, Component*) {
    tree->clear();
    return 0;
  });
}

int insertRow(WindowId window, UnitId list, int position, const Text& caption) {
  return withList(window, list, -1, [&](QTreeWidget* tree, Component*) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, toQt(caption));
    // Each row's value starts at 0, the value sort comparisons receive until setRowValue changes
    // it.
    item->setData(0, Qt::UserRole, qlonglong{0});
    int count = tree->topLevelItemCount();
    // A negative or too-large position appends: with 3 rows, position 7 inserts at 3 and returns
    // 3.
    int at = position < 0 || position > count ? count : position;
    tree->insertTopLevelItem(at, item);
    return at;
  });
}

void setCellText(WindowId window, UnitId list, int row, int column, const Text& text) {
  withList(window, list, 0, [&](QTreeWidget* tree, Component*) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    // A row or column out of range is ignored.
    if (item && column >= 0 && column < tree->columnCount()) item->setText(column, toQt(text));
    return 0;
  });
}

Text cellText(WindowId window, UnitId list, int row, int column) {
  return withList(window, list, Text(), [&](QTreeWidget* tree, Component*) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    // Out of range gives empty text.
    if (!item || column < 0 || column >= tree->columnCount()) return Text();
    return fromQt(item->text(column));
  });
}

int rowCount(WindowId window, UnitId list) {
  return withList(window, list, 0,
                  [](QTreeWidget* tree, Component*) { return tree->topLevelItemCount(); });
}

void setRowValue(WindowId window, UnitId list, int row, std::intptr_t value) {
  withList(window, list, 0, [&](QTreeWidget* tree, Component*) {
    if (QTreeWidgetItem* item = tree->topLevelItem(row))
      item->setData(0, Qt::UserRole, static_cast<qlonglong>(value));
    return 0;
  });
}

std::intptr_t rowValue(WindowId window, UnitId list, int row) {
  return withList(window, list, std::intptr_t{0}, [&](QTreeWidget* tree, Component*) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    // 0 for a missing row, the same as for a row never given a value.
    return item ? static_cast<std::intptr_t>(item->data(0, Qt::UserRole).toLongLong())
                : std::intptr_t{0};
  });
}

int columnCount(WindowId window, UnitId list) {
  return withList(window, list, 0,
                  [](QTreeWidget* tree, Component*) { return tree->columnCount(); });
}

int headerImage(WindowId window, UnitId list, int column) {
  return withList(window, list, -1, [&](QTreeWidget* tree, Component*) {
    // -1 for a column out of range, the same as a column without an image.
    if (column < 0 || column >= tree->columnCount()) return -1;
    return tree->headerItem()->data(column, Qt::UserRole).toInt();
  });
}

void setHeaderImage(WindowId window, UnitId list, int column, int image) {
  withList(window, list, 0, [&](QTreeWidget* tree, Component* c) {
    if (column < 0 || column >= tree->columnCount()) return 0;
    // Any negative image is stored as -1.
    tree->headerItem()->setData(column, Qt::UserRole, image < 0 ? -1 : image);
    applyHeaderImages(c);
    return 0;
  });
}

}  // namespace listview

Bytes makeHeaderImageList(int imageWidth, int imageHeight, int count,
                          const std::vector<std::uint32_t>& argbStrip) {
  // Builds the bytes headerPixmaps reads; argbStrip holds count images side by side, row by row,
  // and must have exactly width × count × height pixels, else the result is empty.
  if (imageWidth <= 0 || imageHeight <= 0 || count <= 0 ||
      argbStrip.size() != static_cast<size_t>(imageWidth) * count * imageHeight)
    return {};
  QImage strip(imageWidth * count, imageHeight, QImage::Format_ARGB32);
  for (int y = 0; y < imageHeight; ++y)
    std::memcpy(strip.scanLine(y), &argbStrip[static_cast<size_t>(y) * imageWidth * count],
                static_cast<size_t>(imageWidth) * count * 4);
  Bytes png = img::encodePng(strip);
  if (png.empty()) return {};
  // Eight-byte head: the tag and four bytes that headerPixmaps does not read.
  Bytes out = {'M', 'I', 'T', 'L', 0, 0, 0, 0xFF};
  // Width and height as 16-bit little-endian; values above 65535 lose their high bits.
  out.push_back(static_cast<std::uint8_t>(imageWidth & 0xFF));
  out.push_back(static_cast<std::uint8_t>(imageWidth >> 8));
  out.push_back(static_cast<std::uint8_t>(imageHeight & 0xFF));
  out.push_back(static_cast<std::uint8_t>(imageHeight >> 8));
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

bool startThread(std::function<void()> routine) {
  // Returns false when no thread could be started; the thread is detached, so nothing waits for
  // it.
  try {
    std::thread(std::move(routine)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

void fatalError(int code, const Text& message) {
  // Writes the message to stderr, shows it in a box when enabled and a real screen exists, then
  // ends the process at once.
  std::string utf8 = "运行时出错!\n\n错误码: " + std::to_string(code) + "\n" +
                     cp::wideToUtf8(cp::gbkToWide(message));
  std::fprintf(stderr, "%s\n", utf8.c_str());
  std::fflush(stderr);
  // The offscreen and minimal platforms have no screen on which to show a box.
  bool screen = QGuiApplication::instance() &&
                QGuiApplication::platformName() != QLatin1String("offscreen") &&
                QGuiApplication::platformName() != QLatin1String("minimal");
  if (gOptions.fatalErrorBox && screen) {
    // The box is shown from the UI thread.
    uithread::call([&] {
      QMessageBox::critical(nullptr, QStringLiteral("错误"), QString::fromStdString(utf8));
    });
  }
  _exit(-1);  // no exit routine, no clean-up of a broken state
}

}  // namespace gui
