// vembakrolt-widget-host: shows the desktop widgets of the widget plug-in.
//
//   vembakrolt-widget-host                      run (the autostart entry starts it at login)
//   vembakrolt-widget-host --gallery            run and open the gallery (or open it in the
//                                               running host)
// Inspection, without a display:
//   --list                                      the widgets with their families
//   --timeline KIND                             the timeline the widget would get now
//   --dump-text KIND FAMILY [--preview]         the texts of the widget's current entry
//   --render KIND FAMILY FILE.png [--preview]   the widget drawn into a PNG file

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QLabel>
#include <QPointer>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/AtomicFile.h"
#include "platform/StringCatalog.h"
#include "widgets/WidgetPlugin.h"
#include "widgets/host/HostAppearance.h"
#include "widgets/host/PlacedWidgets.h"
#include "widgets/host/ReloadServer.h"
#include "widgets/host/WidgetGallery.h"
#include "widgets/host/WidgetHost.h"
#include "widgets/host/WidgetHostAutostart.h"
#include "widgets/host/WidgetPluginLoader.h"

namespace {

using namespace vk;

constexpr int exitUsage = 2;
constexpr int exitNoPlugin = 3;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

const WidgetDescriptor* findWidget(const QList<WidgetDescriptor>& widgets, const QString& kind) {
    for (const WidgetDescriptor& widget : widgets) {
        if (widget.kind == kind) {
            return &widget;
        }
    }
    return nullptr;
}

QString familyList(const QList<WidgetFamily>& families) {
    QStringList names;
    for (const WidgetFamily family : families) {
        names.append(widgetFamilyName(family));
    }
    return names.join(QLatin1Char(','));
}

int list(WidgetPlugin& plugin) {
    for (const WidgetDescriptor& widget : plugin.widgets()) {
        out() << widget.kind << '\t' << familyList(widget.families) << '\t' << widget.displayName
              << '\t' << widget.description << '\n';
    }
    return 0;
}

int timeline(WidgetPlugin& plugin, const QString& kind) {
    if (findWidget(plugin.widgets(), kind) == nullptr) {
        err() << "unknown widget kind: " << kind << '\n';
        return exitUsage;
    }
    const WidgetTimeline timeline = plugin.timeline(kind);
    out() << "entries: " << timeline.entries.size() << '\n';
    for (std::size_t index = 0; index < timeline.entries.size(); ++index) {
        out() << "entry " << index << ":\n";
        for (const QString& line : timeline.entries[index]->describe()) {
            out() << "  " << line << '\n';
        }
    }
    out() << "reloadAfter: " << timeline.reloadAfter.toUTC().toString(Qt::ISODateWithMs) << '\n';
    if (!timeline.entries.empty()) {
        out() << "reloadAfterSeconds: "
              << timeline.entries.front()->date().msecsTo(timeline.reloadAfter) / 1000.0 << '\n';
    }
    return 0;
}

// The view of a widget's entry: the gallery sample with `preview`, else the current timeline's.
std::unique_ptr<QWidget> makeView(WidgetPlugin& plugin, const QString& kind,
                                  const QString& familyName, bool preview, int& status) {
    // The list is kept here: the descriptor found points into it.
    const QList<WidgetDescriptor> widgets = plugin.widgets();
    const WidgetDescriptor* widget = findWidget(widgets, kind);
    const std::optional<WidgetFamily> family = widgetFamilyFromName(familyName);
    if (widget == nullptr || !family || !widget->families.contains(*family)) {
        err() << "no widget " << kind << " in the family " << familyName << '\n';
        status = exitUsage;
        return nullptr;
    }
    WidgetEntryPointer entry;
    if (preview) {
        entry = plugin.snapshot(kind, true);
    } else {
        const WidgetTimeline timeline = plugin.timeline(kind);
        entry = timeline.entries.empty() ? nullptr : timeline.entries.front();
    }
    std::unique_ptr<QWidget> view(plugin.createView(kind, *family, entry, nullptr));
    if (!view) {
        err() << "the plug-in drew nothing for " << kind << '\n';
        status = 1;
        return nullptr;
    }
    view->ensurePolished();
    status = 0;
    return view;
}

int dumpText(WidgetPlugin& plugin, const QStringList& arguments, bool preview) {
    int status = 0;
    const std::unique_ptr<QWidget> view =
        makeView(plugin, arguments.value(0), arguments.value(1), preview, status);
    if (!view) {
        return status;
    }
    out() << "accessibleName: " << view->accessibleName() << '\n';
    for (const QLabel* label : view->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            out() << label->objectName() << ": " << label->text() << '\n';
        }
    }
    return 0;
}

int render(WidgetPlugin& plugin, const QStringList& arguments, bool preview) {
    int status = 0;
    const std::unique_ptr<QWidget> view =
        makeView(plugin, arguments.value(0), arguments.value(1), preview, status);
    if (!view) {
        return status;
    }
    const QString file = arguments.value(2);
    if (file.isEmpty()) {
        err() << "--render needs an output file\n";
        return exitUsage;
    }
    // Encoded in memory first, so that a failed write (a full disk) is seen and an earlier
    // picture at that path stays whole.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !view->grab().save(&buffer, "PNG")) {
        err() << "cannot encode " << file << '\n';
        return 1;
    }
    if (const auto written = writeFileAtomically(file, png); !written) {
        err() << "cannot write " << file << ": " << written.error() << '\n';
        return 1;
    }
    return 0;
}

// The inspection options print or draw without a display.
bool isHeadlessInvocation(int argc, char* argv[]) {
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument(argv[index]);
        if (argument == "--list" || argument == "--timeline" || argument == "--dump-text" ||
            argument == "--render" || argument == "--help" || argument == "-h") {
            return true;
        }
    }
    return false;
}

struct HostOptions {
    QCommandLineOption gallery{QStringLiteral("gallery"), uiText("Open the widget gallery.")};
    QCommandLineOption list{QStringLiteral("list"), uiText("List the widgets and their sizes.")};
    QCommandLineOption timeline{QStringLiteral("timeline"), uiText("Print the widget's timeline.")};
    QCommandLineOption dump{QStringLiteral("dump-text"), uiText("Print the texts of a widget.")};
    QCommandLineOption render{QStringLiteral("render"), uiText("Draw a widget into a PNG file.")};
    QCommandLineOption preview{QStringLiteral("preview"),
                               uiText("Draw the gallery's sample content.")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               uiText("Print the texts of every redraw.")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(uiText("Shows the VembaKrolt desktop widgets."));
        parser.addHelpOption();
        parser.addOptions({gallery, list, timeline, dump, render, preview, verbose});
        parser.addPositionalArgument(QStringLiteral("KIND FAMILY [FILE]"),
                                     uiText("The widget, for the inspection options."));
    }

    bool inspecting(const QCommandLineParser& parser) const {
        return parser.isSet(list) || parser.isSet(timeline) || parser.isSet(dump) ||
               parser.isSet(render);
    }
};

// Runs the inspection option that was given; nothing when none was.
std::optional<int> inspect(WidgetPlugin& plugin, const QCommandLineParser& parser,
                           const HostOptions& options) {
    const QStringList arguments = parser.positionalArguments();
    if (parser.isSet(options.list)) {
        return list(plugin);
    }
    if (parser.isSet(options.timeline)) {
        return timeline(plugin, arguments.value(0));
    }
    if (parser.isSet(options.dump)) {
        return dumpText(plugin, arguments, parser.isSet(options.preview));
    }
    if (parser.isSet(options.render)) {
        return render(plugin, arguments, parser.isSet(options.preview));
    }
    return std::nullopt;
}

// Shows the placed widgets until the host is quit: reloads on the application's request, opens
// the gallery on request, and keeps the autostart entry in step with the placed widgets.
int runHost(WidgetPlugin& plugin, bool openGallery, bool verbose) {
    ReloadServer server;
    switch (server.listen()) {
        case ReloadServer::ListenResult::listening:
            break;
        case ReloadServer::ListenResult::anotherHostRuns:
            return 0;
        case ReloadServer::ListenResult::failed:
            // The widgets still show and still reload hourly; only the application's nudges are
            // lost.
            err() << "cannot listen on " << ReloadServer::socketPath() << '\n';
            break;
    }

    // The desktop's light or dark appearance, before the first window is built.
    const HostAppearance appearance(QDBusConnection::sessionBus());
    WidgetHost host(plugin, PlacedWidgets::standard());
    host.setVerbose(verbose);
    QPointer<WidgetGallery> gallery;
    const auto showGallery = [&] {
        if (!gallery) {
            gallery = new WidgetGallery(host);
            gallery->setAttribute(Qt::WA_DeleteOnClose);
        }
        gallery->show();
        gallery->raise();
        gallery->activateWindow();
    };
    QObject::connect(&server, &ReloadServer::reloadRequested, &host, &WidgetHost::requestReload);
    QObject::connect(&server, &ReloadServer::galleryRequested, &host, showGallery);
    QObject::connect(&host, &WidgetHost::galleryRequested, &host, showGallery);
    // The host starts at login for as long as widgets are on the desktop.
    const WidgetHostAutostart autostart;
    const auto syncAutostart = [&] {
        if (!autostart.sync(!host.placed().isEmpty())) {
            err() << "cannot update " << autostart.entryPath() << '\n';
        }
    };
    QObject::connect(&host, &WidgetHost::placedChanged, &host, syncAutostart);
    host.start();
    syncAutostart();
    if (openGallery) {
        showGallery();
    }
    if (verbose) {
        out() << "listening " << ReloadServer::socketPath() << '\n';
        out().flush();
    }
    const int status = QApplication::exec();
    delete gallery.data();
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (isHeadlessInvocation(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vembakrolt-widget-host"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    const HostOptions options;
    options.addTo(parser);
    parser.process(app);

    const bool openGallery = parser.isSet(options.gallery);
    if (!options.inspecting(parser)) {
        // One host per user: a second start hands over to the running one.
        if (ReloadServer::send(openGallery ? QByteArrayLiteral("gallery\n")
                                           : QByteArrayLiteral("reload\n"))) {
            return 0;
        }
    }

    const std::expected<WidgetPlugin*, QString> loaded = WidgetPluginLoader::load();
    if (!loaded) {
        err() << loaded.error() << '\n';
        return exitNoPlugin;
    }
    WidgetPlugin& plugin = **loaded;
    if (const std::optional<int> status = inspect(plugin, parser, options)) {
        return *status;
    }
    return runHost(plugin, openGallery, parser.isSet(options.verbose));
}
