// The only Qt code of the program.
#include "app/desktop/window_host.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QFileDialog>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "lumetra/selfheal/selfheal.hpp"
#include "platform/window_system.hpp"
#include "util/failure_log.hpp"

namespace lumetra::app::desktop {

namespace {

class HostWindow;

struct Host {
  QApplication* app = nullptr;
  QObject* marshal = nullptr;  // lives on the GUI thread; queued calls are run by it
  QWebEngineProfile* profile = nullptr;  // the engine's data, kept in the data directory
  std::thread::id gui_thread;
  std::vector<std::shared_ptr<Window>> windows;
  std::set<HostWindow*> open;
};

Host& host() {
  static Host h;
  return h;
}

// Page script errors go to standard error, so a broken page is seen in the program's output.
class Page : public QWebEnginePage {
 public:
  Page(const QString& title, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile ? profile : QWebEngineProfile::defaultProfile(), parent), title_(title) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override {
    if (level != ErrorMessageLevel) return;
    std::fprintf(stderr, "[page] %s: %s (%s:%d)\n", title_.toUtf8().constData(),
                 message.toUtf8().constData(), source.toUtf8().constData(), line);
    std::fflush(stderr);
  }

 private:
  QString title_;
};

class HostWindow : public QMainWindow {
 public:
  bool primary = true;
  bool fullscreen = false, hidden = false, frameless = false;
  QWebEngineView* view = nullptr;
  // Scripts sent before the page has loaded wait for it: a script run on a page still loading
  // runs in the document that is about to be replaced, and is lost with it.
  bool page_ready = false, loading = false;
  int failed_loads = 0;
  std::vector<QString> waiting;

  void run_script(const QString& text) {
    if (page_ready) {
      view->page()->runJavaScript(text);
      return;
    }
    if (waiting.size() >= kMaxWaiting) waiting.erase(waiting.begin());
    waiting.push_back(text);
  }

  void page_loaded(bool ok) {
    loading = false;
    if (ok) {
      page_ready = true;
      failed_loads = 0;
      auto scripts = std::move(waiting);
      waiting.clear();
      for (const auto& text : scripts) view->page()->runJavaScript(text);
      return;
    }
    // a page of the program's own server that did not load (the server was busy, or a
    // connection dropped) is asked for again, a little later each time, up to every 10 s;
    // a load stopped by a newer one is left to that one
    const int delay = std::min(1000 << std::min(failed_loads, 4), 10000);
    ++failed_loads;
    std::fprintf(stderr, "[page] %s: %s did not load; trying again in %d ms\n",
                 windowTitle().toUtf8().constData(), view->url().toString().toUtf8().constData(), delay);
    std::fflush(stderr);
    QTimer::singleShot(delay, this, [this] {
      if (!page_ready && !loading && !view->url().isEmpty()) view->reload();
    });
  }

 private:
  static constexpr std::size_t kMaxWaiting = 16;

 protected:
  void closeEvent(QCloseEvent* event) override {
    auto& h = host();
    h.open.erase(this);
    if (primary) {
      for (const auto& w : h.windows) w->destroy();
      QCoreApplication::quit();
    } else if (h.open.empty()) {
      QCoreApplication::quit();
    }
    event->accept();
  }
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

QApplication* ensure_app() {
  auto& h = host();
  if (h.app) return h.app;
  static int argc = 1;
  static char name[] = "lumetra";
  static char* argv[] = {name, nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  h.app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!h.app) h.app = new QApplication(argc, argv);
  h.marshal = new QObject(h.app);
  h.gui_thread = std::this_thread::get_id();
  // the engine's storage and cache live in a folder of the program's own, which the start-up
  // repairs clear when the interface failed to show
  try {
    const auto folder = selfheal::engine_data_folder();
    h.profile = new QWebEngineProfile(QStringLiteral("lumetra"), h.app);
    h.profile->setPersistentStoragePath(QString::fromStdString((folder / "storage").string()));
    h.profile->setCachePath(QString::fromStdString((folder / "cache").string()));
  } catch (const std::exception& e) {  // the engine's default profile instead
    util::log_failure("window", std::string("the interface's own storage is unusable: ") + e.what());
    h.profile = nullptr;
  }
  return h.app;
}

// Runs fn on the GUI thread later, in posting order; dropped before the host exists.
void on_gui(std::function<void()> fn) {
  auto& h = host();
  if (!h.marshal) return;
  QMetaObject::invokeMethod(
      h.marshal,
      [fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {  // the GUI loop's boundary: one failed step never ends the window
          util::log_current_failure("window", "a step on the interface's thread failed");
        }
      },
      Qt::QueuedConnection);
}

// The native steps of a hidden window: never focused, click-through, out of the taskbar, and
// hidden until the overlay controller shows it.
void hide_natively(QPointer<HostWindow> window) {
  if (!window) return;
  const auto id = static_cast<platform::WindowId>(window->winId());
  if (auto ws = platform::open_window_system()) {
    ws->set_ex_style(id,
                     platform::WS_EX_NOACTIVATE | platform::WS_EX_TOOLWINDOW | platform::WS_EX_TRANSPARENT);
    ws->remove_taskbar_tab(id);
    ws->show_window(id, false);
  }
}

void show_window(HostWindow* w) {
  auto& h = host();
  h.open.insert(w);
  if (w->hidden) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) w->setGeometry(screen->geometry());
    w->show();
    // once the window system has the window mapped
    QTimer::singleShot(300, w, [p = QPointer<HostWindow>(w)] { hide_natively(p); });
  } else if (w->fullscreen) {
    w->showFullScreen();
  } else if (w->frameless) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      w->move(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2);
    }
    w->show();
  } else {
    w->show();
  }
}

}  // namespace

std::string engine_flags(bool software_render) {
  std::string flags =
      "--autoplay-policy=no-user-gesture-required --use-fake-ui-for-media-stream "
      "--disable-features=CalculateNativeWinOcclusion";
  if (software_render) flags += " --disable-gpu --disable-gpu-compositing";
  return flags;
}

void configure_engine(bool software_render) {
  if (env("QTWEBENGINE_CHROMIUM_FLAGS").empty())
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(engine_flags(software_render)));
}

struct Window::Impl {
  QPointer<HostWindow> window;
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

bool Window::primary() const { return impl_->window && impl_->window->primary; }

void Window::evaluate_js(const std::string& script) {
  on_gui([w = impl_->window, text = QString::fromStdString(script)] {
    if (w && w->view) w->run_script(text);
  });
}

void Window::destroy() {
  on_gui([w = impl_->window] {
    if (w) w->close();
  });
}

std::optional<std::vector<std::string>> Window::create_file_dialog(int, bool allow_multiple,
                                                                   const std::vector<std::string>& file_types) {
  QString filter;
  for (const auto& type : file_types) {
    if (!filter.isEmpty()) filter += ";;";
    filter += QString::fromStdString(type);
  }
  std::optional<std::vector<std::string>> result;
  auto run = [&] {
    QWidget* parent = impl_->window.data();
    if (allow_multiple) {
      const QStringList files = QFileDialog::getOpenFileNames(parent, "Choose", "", filter);
      if (files.isEmpty()) return;
      std::vector<std::string> out;
      for (const auto& f : files) out.push_back(f.toStdString());
      result = out;
    } else {
      const QString file = QFileDialog::getOpenFileName(parent, "Choose", "", filter);
      if (!file.isEmpty()) result = std::vector<std::string>{file.toStdString()};
    }
  };
  auto& h = host();
  if (!h.marshal) return std::nullopt;
  if (std::this_thread::get_id() == h.gui_thread)
    run();
  else
    QMetaObject::invokeMethod(h.marshal, run, Qt::BlockingQueuedConnection);
  return result;
}

std::shared_ptr<Window> create_window(const WindowOptions& o) {
  ensure_app();
  auto* w = new HostWindow;
  w->primary = !(o.frameless || o.on_top);
  w->fullscreen = o.fullscreen;
  w->hidden = o.hidden;
  w->frameless = o.frameless;
  const QString title = QString::fromStdString(o.title);
  w->setWindowTitle(title);
  w->view = new QWebEngineView(w);
  auto* page = new Page(title, host().profile, w->view);
  w->view->setPage(page);
  QObject::connect(w->view, &QWebEngineView::loadStarted, w, [w] {
    w->loading = true;
    w->page_ready = false;
  });
  QObject::connect(w->view, &QWebEngineView::loadFinished, w, [w](bool ok) { w->page_loaded(ok); });
  // the program's own pages may record the screen and use the microphone (clips, chat);
  // pages of other origins are refused
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     const bool own = origin.host() == "127.0.0.1" || origin.host() == "localhost";
                     page->setFeaturePermission(origin, feature,
                                                own ? QWebEnginePage::PermissionGrantedByUser
                                                    : QWebEnginePage::PermissionDeniedByUser);
                   });
  w->setCentralWidget(w->view);
  w->setContentsMargins(0, 0, 0, 0);
  w->view->setContentsMargins(0, 0, 0, 0);
  w->view->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

  Qt::WindowFlags flags = Qt::Window;
  if (o.frameless || o.fullscreen) flags |= Qt::FramelessWindowHint;
  if (o.on_top) flags |= Qt::WindowStaysOnTopHint;
  if (o.frameless || o.on_top) flags |= Qt::Tool;
  // On X11 window managers stack the focused full-screen window above every "above" window,
  // so a hidden on-top window (the in-game overlay) is kept out of the manager's stacking
  // to stay over full-screen games; elsewhere the hint means nothing.
  if (o.hidden && o.on_top) flags |= Qt::X11BypassWindowManagerHint;
  w->setWindowFlags(flags);

  if (o.transparent) {
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->view->setAttribute(Qt::WA_TranslucentBackground);
    w->view->setStyleSheet("background: transparent;");
    w->view->page()->setBackgroundColor(QColor(0, 0, 0, 0));
  } else if (o.background_color) {
    const QString c = QString::fromStdString(*o.background_color);
    w->view->page()->setBackgroundColor(QColor(c));
    w->setStyleSheet(QString("QMainWindow { background:%1; border:0; }"
                             "QMainWindow > QWidget { background:%1; border:0; margin:0; }"
                             "QWebEngineView { background:%1; border:0; }")
                         .arg(c));
  }
  if (o.icon) w->setWindowIcon(QIcon(QString::fromStdString(*o.icon)));
  if (o.min_size) w->setMinimumSize(o.min_size->first, o.min_size->second);
  w->resize(o.width, o.height);
  if (o.x && o.y) w->move(*o.x, *o.y);
  if (o.html)
    w->view->setHtml(QString::fromStdString(*o.html));
  else if (o.url)
    w->view->load(QUrl(QString::fromStdString(*o.url)));

  auto impl = std::make_unique<Window::Impl>();
  impl->window = w;
  auto window = std::make_shared<Window>(std::move(impl));
  host().windows.push_back(window);
  return window;
}

void start(std::function<void()> callback, const std::optional<std::string>& icon) {
  QApplication* app = ensure_app();
  if (icon) QApplication::setWindowIcon(QIcon(QString::fromStdString(*icon)));
  auto& h = host();
  for (const auto& window : h.windows) {
    if (auto* w = window->impl()->window.data()) show_window(w);
  }
  if (callback) QTimer::singleShot(0, app, std::move(callback));
  app->exec();
  h.windows.clear();
  h.open.clear();
}

}  // namespace lumetra::app::desktop
