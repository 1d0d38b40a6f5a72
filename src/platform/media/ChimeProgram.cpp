// vembakrolt-chime: plays one chime through the desktop's sound server and exits.
//
// The application starts one of these for each chime and ends it at the chime's deadline, so the
// sound server's client library never runs inside the application: a server that goes, stalls or
// restarts at any moment costs at most this process, which the application kills, and the server
// drops a killed client's stream by itself.
//
//   vembakrolt-chime --format s16le --rate 44100 --channels 1 [--server unix:/path]
//                    [--application <pid>] < frames
//
// The application gives its own process id: a chime whose application is gone by the time it
// has tied itself to it ends at once.
// The raw interleaved frames come on standard input. Exit status: 0 when the server says the
// whole chime has played, 1 when it could not be played (no server, refused, dropped), 2 when the
// arguments or the frames are no sound.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int played = 0;
constexpr int notPlayed = 1;
constexpr int noSound = 2;

// A chime is a fraction of a second; anything near this is no chime.
constexpr size_t largestChime = 16 * 1024 * 1024;
// The process ends by itself this long past the chime's own length, should the application that
// started it be gone before it could end it.
constexpr unsigned ownDeadlineSeconds = 10;

unsigned secondsOf(size_t bytes, const pa_sample_spec& spec) {
    return static_cast<unsigned>(bytes / pa_bytes_per_second(&spec)) + 1;
}

struct Request {
    pa_sample_spec spec{PA_SAMPLE_INVALID, 0, 0};
    const char* server = nullptr;
    // The application that started this process, when it says so.
    std::optional<pid_t> application;
};

std::optional<pa_sample_format_t> sampleFormat(std::string_view name) {
    if (name == "u8") {
        return PA_SAMPLE_U8;
    }
    if (name == "s16le") {
        return PA_SAMPLE_S16LE;
    }
    if (name == "s32le") {
        return PA_SAMPLE_S32LE;
    }
    if (name == "float32le") {
        return PA_SAMPLE_FLOAT32LE;
    }
    return std::nullopt;
}

std::optional<uint32_t> number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > 1'000'000) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<Request> parse(int argc, char** argv) {
    Request request;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--format") {
            const auto format = sampleFormat(value);
            if (!format) {
                return std::nullopt;
            }
            request.spec.format = *format;
        } else if (name == "--rate") {
            const auto rate = number(value);
            if (!rate) {
                return std::nullopt;
            }
            request.spec.rate = *rate;
        } else if (name == "--channels") {
            const auto channels = number(value);
            if (!channels || *channels > PA_CHANNELS_MAX) {
                return std::nullopt;
            }
            request.spec.channels = static_cast<uint8_t>(*channels);
        } else if (name == "--server") {
            request.server = value;
        } else if (name == "--application") {
            char* end = nullptr;
            errno = 0;
            const long pid = std::strtol(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || pid <= 0 || pid > INT_MAX) {
                return std::nullopt;
            }
            request.application = static_cast<pid_t>(pid);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 != 1 || pa_sample_spec_valid(&request.spec) == 0) {
        return std::nullopt;
    }
    return request;
}

std::optional<std::vector<char>> readFrames(size_t frameSize) {
    std::vector<char> frames;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (frames.size() + static_cast<size_t>(got) > largestChime) {
            return std::nullopt;
        }
        frames.insert(frames.end(), block, block + got);
    }
    if (frames.empty() || frames.size() % frameSize != 0) {
        return std::nullopt;
    }
    return frames;
}

// --- The client configuration ---
//
// The library reads its configuration when the context is made, from the first of these that
// opens: the file named by PULSE_CLIENTCONFIG, and nothing else when it does not open; client.conf
// in PULSE_CONFIG_PATH, or else in ~/.pulse and then ~/.config/pulse (never $XDG_CONFIG_HOME),
// where a file that exists but does not open ends the search with none; the system's
// /etc/pulse/client.conf. Beside that one file it reads the *.conf files of the folder named after
// it with ".d" appended, in name order, whether or not the file itself could be read. A line it
// rejects ends the reading of that file, and of every file that includes it, but never of the
// next file of the ".d" folder.
//
// This process reads exactly that (less what is no regular file, see regularFile()), and the
// shared memory transports and the starting of a server off: a chime of a few dozen kilobytes gains
// nothing from shared memory, and a connection that dies while its switch to the shared ring buffer
// is pending can leave the library spinning. The library is pointed at a private folder whose
// client.conf holds the switches, and whose ".d" folder holds, each in a file of its own, an
// include of the library's own file, one of each of its ".d" files in their order, and the switches
// again last: no line of the desktop's files can cut off the switches or outlast them.

constexpr const char* switches = "autospawn = no\nenable-shm = no\nenable-memfd = no\n";
constexpr const char* systemConfiguration = "/etc/pulse/client.conf";  // the library's own
constexpr const char* folderPrefix = "vembakrolt-chime-";
// A folder of ours that nobody holds and that is older than this was left by a chime killed while
// it made its configuration.
constexpr time_t abandonedFolderSeconds = 60;

// The error the library's fopen(path, "r") meets, 0 when it opens.
int openError(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// The home folder as the library takes it: $HOME, else $USERPROFILE, else the password entry's;
// none unless absolute.
std::optional<std::string> homeFolder() {
    std::string home;
    if (const char* named = std::getenv("HOME"); named != nullptr) {
        home = named;
    } else if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr) {
        home = profile;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr) {
            home = found->pw_dir;
        }
    }
    if (home.empty() || home.front() != '/') {
        return std::nullopt;
    }
    return home;
}

// The one configuration file the library reads, found as it finds it; none when it reads none.
std::optional<std::string> libraryConfigurationFile() {
    if (const char* named = std::getenv("PULSE_CLIENTCONFIG"); named != nullptr) {
        return openError(named) == 0 ? std::optional<std::string>(named) : std::nullopt;
    }
    std::string user;
    int error = 0;
    if (const char* folder = std::getenv("PULSE_CONFIG_PATH"); folder != nullptr) {
        user = std::string(folder) + "/client.conf";
        error = openError(user);
    } else if (const std::optional<std::string> home = homeFolder()) {
        user = *home + "/.pulse/client.conf";
        error = openError(user);
        if (error != 0) {
            user = *home + "/.config/pulse/client.conf";
            error = openError(user);
        }
    } else {
        return std::nullopt;
    }
    if (error == 0) {
        return user;
    }
    if (error != ENOENT) {
        return std::nullopt;
    }
    if (openError(systemConfiguration) == 0) {
        return std::string(systemConfiguration);
    }
    return std::nullopt;
}

int isConfFile(const dirent* entry) {
    const std::string_view name = entry->d_name;
    return static_cast<int>(name.size() >= 5 && name.substr(name.size() - 5) == ".conf");
}

// The files the library reads beside `file`, in its order (the same scan and sort).
std::vector<std::string> dropInsOf(const std::string& file) {
    std::vector<std::string> found;
    const std::string folder = file + ".d";
    dirent** entries = nullptr;
    const int count = ::scandir(folder.c_str(), &entries, &isConfFile, &::alphasort);
    for (int i = 0; i < count; ++i) {
        found.push_back(folder + "/" + entries[i]->d_name);
        std::free(entries[i]);  // scandir's own allocations
    }
    std::free(entries);
    return found;
}

// Whether the library's parser reads `.include <path>` back as `path`: it cuts a line at the
// first '#' or ';', strips white space at both ends, and reads at most 4095 characters a line.
bool includable(std::string_view path) {
    constexpr std::string_view space = " \t\r\n";
    return !path.empty() && path.size() < 4000 &&
           path.find_first_of("#;\n") == std::string_view::npos &&
           space.find(path.front()) == std::string_view::npos &&
           space.find(path.back()) == std::string_view::npos;
}

// A line for whoever looks into why a chime sounded as it did: the system log under the
// application's ident (journald), and the standard error of someone running the program by hand.
void note(const std::string& line) {
    ::openlog("app.vembakrolt", LOG_PID, LOG_USER);
    ::syslog(LOG_WARNING, "sound: %s", line.c_str());
    std::fprintf(stderr, "vembakrolt-chime: %s\n", line.c_str());
}

// The end of a path, for the log: the file and its folder, not where the home folder is.
std::string shortName(const std::string& path) {
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) {
        return path;
    }
    const size_t before = path.rfind('/', last - 1);
    return before == std::string::npos ? path : path.substr(before + 1);
}

// Whether the library can be pointed at the file at `path`: a regular file (through links). The
// library opens a configuration file and reads it to its end, which on a FIFO waits for a writer
// that may never come and on a device may never end; a folder fails it. Anything but a regular
// file is skipped here, with the reason said once.
bool regularFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;  // gone meanwhile: the library would skip it too
    }
    if (S_ISREG(status.st_mode)) {
        return true;
    }
    const char* kind = S_ISFIFO(status.st_mode)   ? "a FIFO, which would hold the chime up"
                       : S_ISCHR(status.st_mode)  ? "a character device"
                       : S_ISBLK(status.st_mode)  ? "a block device"
                       : S_ISDIR(status.st_mode)  ? "a folder"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                                                  : "no regular file";
    note("client configuration " + shortName(path) + " skipped: " + kind);
    return false;
}

class OwnConfiguration {
public:
    OwnConfiguration() = default;
    ~OwnConfiguration() { remove(); }
    OwnConfiguration(const OwnConfiguration&) = delete;
    OwnConfiguration& operator=(const OwnConfiguration&) = delete;

    // Points the library at the configuration; false when no private folder could be made.
    bool make();
    // The library has read it: the folder goes.
    void remove();

private:
    bool write(int at, const char* name, const std::string& text) const;
    std::string includeOf(const std::string& path);
    static void removeFolder(int parent, const char* name);
    static void sweep(int parent);

    std::string parentPath_;
    std::string name_;
    int parent_ = -1;
    int folder_ = -1;
    std::vector<int> held_;
};

bool OwnConfiguration::write(int at, const char* name, const std::string& text) const {
    const int fd =
        ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// The include line for a file, made absolute against the working folder as the library opens it.
// A path the parser cannot read back is named through a descriptor of its folder instead, so
// that the file's own relative includes still resolve beside it.
std::string OwnConfiguration::includeOf(const std::string& path) {
    std::string absolute = path;
    if (absolute.front() != '/') {
        std::vector<char> here(PATH_MAX + 1);
        if (::getcwd(here.data(), here.size()) == nullptr) {
            return {};
        }
        absolute = std::string(here.data()) + "/" + path;
    }
    if (includable(absolute)) {
        return ".include " + absolute + "\n";
    }
    const size_t slash = absolute.rfind('/');
    const std::string name = absolute.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    held_.push_back(fd);
    const std::string through = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
    return includable(through) ? ".include " + through + "\n" : std::string();
}

// The folders a private one may go into, in order: the user's runtime folder, else where
// temporary files go (TMPDIR, then the system's). A runtime folder that is missing or takes no
// folder of ours (read-only, another user's) is passed over for the next.
std::vector<std::string> parentCandidates() {
    std::vector<std::string> candidates;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value == '/') {
            candidates.emplace_back(value);
        }
    }
    candidates.emplace_back("/tmp");
    return candidates;
}

bool OwnConfiguration::make() {
    std::string path;
    for (const std::string& candidate : parentCandidates()) {
        parent_ = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent_ < 0) {
            continue;
        }
        sweep(parent_);
        path = candidate + "/" + folderPrefix + "XXXXXX";
        if (::mkdtemp(path.data()) != nullptr) {
            parentPath_ = candidate;
            break;
        }
        ::close(parent_);
        parent_ = -1;
    }
    if (parent_ < 0) {
        return false;
    }
    name_ = path.substr(path.rfind('/') + 1);
    folder_ = ::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Held for as long as the folder is in use: a chime that finds it free sweeps it.
    if (folder_ < 0 || ::flock(folder_, LOCK_EX) != 0 || !write(folder_, "client.conf", switches) ||
        ::mkdirat(folder_, "client.conf.d", S_IRWXU) != 0) {
        return false;
    }
    const int dropIns =
        ::openat(folder_, "client.conf.d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dropIns < 0) {
        return false;
    }
    std::vector<std::string> parts;
    if (const std::optional<std::string> file = libraryConfigurationFile()) {
        if (regularFile(*file)) {
            parts.push_back(includeOf(*file));
        }
        for (const std::string& dropIn : dropInsOf(*file)) {
            if (regularFile(dropIn)) {
                parts.push_back(includeOf(dropIn));
            }
        }
    }
    parts.emplace_back(switches);
    bool written = true;
    for (size_t i = 0; i < parts.size() && written; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.conf", i);
        written = write(dropIns, name, parts[i]);
    }
    ::close(dropIns);
    return written && ::setenv("PULSE_CLIENTCONFIG", (path + "/client.conf").c_str(), 1) == 0;
}

void OwnConfiguration::removeFolder(int parent, const char* name) {
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        const int dropIns =
            ::openat(folder, "client.conf.d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR* listing = dropIns >= 0 ? ::fdopendir(dropIns) : nullptr) {
            while (const dirent* entry = ::readdir(listing)) {
                if (entry->d_type != DT_DIR) {
                    ::unlinkat(dropIns, entry->d_name, 0);
                }
            }
            ::closedir(listing);
        } else if (dropIns >= 0) {
            ::close(dropIns);
        }
        ::unlinkat(folder, "client.conf.d", AT_REMOVEDIR);
        ::unlinkat(folder, "client.conf", 0);
        ::close(folder);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the folders of chimes killed while they made theirs: held by nobody, and old.
void OwnConfiguration::sweep(int parent) {
    const int listed = ::dup(parent);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, folderPrefix, std::strlen(folderPrefix)) != 0) {
            continue;
        }
        const int folder =
            ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (folder >= 0 && ::fstat(folder, &status) == 0 && status.st_uid == ::getuid() &&
            now - status.st_mtime > abandonedFolderSeconds &&
            ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            removeFolder(parent, entry->d_name);
        }
        if (folder >= 0) {
            ::close(folder);
        }
    }
    ::closedir(listing);
}

void OwnConfiguration::remove() {
    if (!name_.empty()) {
        removeFolder(parent_, name_.c_str());
        name_.clear();
    }
    for (const int fd : {folder_, parent_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    folder_ = parent_ = -1;
    for (const int fd : held_) {
        ::close(fd);
    }
    held_.clear();
}

// Without a private folder the switches alone, from a file nobody else sees: the desktop's
// server is then found by the library's own means (its runtime folder, the display, the
// environment), but never at the cost of the switches.
void useSwitchesAlone() {
    const int fd = ::memfd_create("vembakrolt-chime-client.conf", MFD_CLOEXEC);
    if (fd < 0) {
        ::setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        return;
    }
    const std::string_view text = switches;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        ::setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
        return;
    }
    ::setenv("PULSE_CLIENTCONFIG", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
}

struct Chime {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    std::vector<char> frames;

    void end(int status) { pa_mainloop_quit(loop, status); }
};

void drained(pa_stream* /*stream*/, int success, void* userdata) {
    auto* chime = static_cast<Chime*>(userdata);
    chime->end(success != 0 ? played : notPlayed);
}

// The whole chime in one write (the library copies it), then the drain, which also starts
// playback should the server have set a smaller prebuffer than asked for.
void streamChanged(pa_stream* stream, void* userdata) {
    auto* chime = static_cast<Chime*>(userdata);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            if (pa_stream_write(stream, chime->frames.data(), chime->frames.size(), nullptr, 0,
                                PA_SEEK_RELATIVE) < 0) {
                chime->end(notPlayed);
                return;
            }
            pa_operation* drain = pa_stream_drain(stream, &drained, chime);
            if (drain == nullptr) {
                chime->end(notPlayed);
                return;
            }
            pa_operation_unref(drain);
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            chime->end(notPlayed);
            break;
        default:
            break;
    }
}

// A stream that holds back until the whole chime is with the server: the prebuffer is the whole
// chime, so a loaded machine cannot break it up.
void openStream(Chime& chime) {
    pa_proplist* properties = pa_proplist_new();
    // An event sound: desktops give those their own volume and never hold them for a call.
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(properties, PA_PROP_EVENT_ID, "app.vembakrolt.purchase");
    chime.stream = pa_stream_new_with_proplist(chime.context, "Purchase chime", &chime.spec,
                                               nullptr, properties);
    pa_proplist_free(properties);
    if (chime.stream == nullptr) {
        chime.end(notPlayed);
        return;
    }
    pa_stream_set_state_callback(chime.stream, &streamChanged, &chime);
    const auto whole = static_cast<uint32_t>(chime.frames.size());
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = whole;
    buffer.prebuf = whole;
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(chime.stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) < 0) {
        chime.end(notPlayed);
    }
}

void contextChanged(pa_context* context, void* userdata) {
    auto* chime = static_cast<Chime*>(userdata);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            openStream(*chime);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            chime->end(notPlayed);
            break;
        default:
            break;
    }
}

// Goes with the application: killed when it ends, and by itself at its own deadline should the
// application end while no signal is armed.
void tieToApplication() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(ownDeadlineSeconds);
    // A closed pipe is an error answer, never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// An application that ended before the death signal was armed has left this process to another
// parent already: nothing is waiting for the chime.
bool applicationGone(const Request& request) {
    return request.application && ::getppid() != *request.application;
}

int play(Chime& chime, const char* server) {
    chime.loop = pa_mainloop_new();
    if (chime.loop == nullptr) {
        return notPlayed;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "VembaKrolt");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.vembakrolt");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "vembakrolt");
    {
        // The library reads its configuration as the context is made, and only then.
        OwnConfiguration configuration;
        if (!configuration.make()) {
            configuration.remove();
            useSwitchesAlone();
        }
        chime.context =
            pa_context_new_with_proplist(pa_mainloop_get_api(chime.loop), "VembaKrolt", properties);
    }
    pa_proplist_free(properties);
    int status = notPlayed;
    if (chime.context != nullptr) {
        pa_context_set_state_callback(chime.context, &contextChanged, &chime);
        // A chime never starts a sound server of its own: the desktop starts its server.
        if (pa_context_connect(chime.context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            pa_mainloop_run(chime.loop, &status) < 0) {
            status = notPlayed;
        }
    }
    if (chime.stream != nullptr) {
        pa_stream_disconnect(chime.stream);
        pa_stream_unref(chime.stream);
    }
    if (chime.context != nullptr) {
        pa_context_disconnect(chime.context);
        pa_context_unref(chime.context);
    }
    pa_mainloop_free(chime.loop);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    tieToApplication();
    const std::optional<Request> request = parse(argc, argv);
    if (!request) {
        std::fputs(
            "usage: vembakrolt-chime --format u8|s16le|s32le|float32le --rate <hz> "
            "--channels <n> [--server <address>] [--application <pid>] < frames\n",
            stderr);
        return noSound;
    }
    if (applicationGone(*request)) {
        return notPlayed;
    }
    std::optional<std::vector<char>> frames = readFrames(pa_frame_size(&request->spec));
    if (!frames) {
        return noSound;
    }
    ::alarm(secondsOf(frames->size(), request->spec) + ownDeadlineSeconds);
    Chime chime;
    chime.spec = request->spec;
    chime.frames = std::move(*frames);
    return play(chime, request->server);
}
