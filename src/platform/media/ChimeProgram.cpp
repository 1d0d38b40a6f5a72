// vembakrolt-chime: plays one chime through the desktop's sound server and exits.
//
// The application starts one of these for each chime and ends it at the chime's deadline, so the
// sound server's client library never runs inside the application: a server that goes, stalls or
// restarts at any moment costs at most this process, which the application kills, and the server
// drops a killed client's stream by itself.
//
//   vembakrolt-chime --format s16le --rate 44100 --channels 1 [--server unix:/path] < frames
//
// The raw interleaved frames come on standard input. Exit status: 0 when the server says the
// whole chime has played, 1 when it could not be played (no server, refused, dropped), 2 when the
// arguments or the frames are no sound.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The client configuration the library reads: whatever it would read anyway, then the shared
// memory transports off. A chime of a few dozen kilobytes gains nothing from them, and a
// connection that dies while its switch to the shared ring buffer is pending can leave the
// library spinning. The file is one this process holds open and nobody else sees.
std::string ownConfigurationBase() {
    if (const char* named = std::getenv("PULSE_CLIENTCONFIG"); named != nullptr && *named != '\0') {
        return named;
    }
    std::string candidates[3];
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        candidates[0] = std::string(config) + "/pulse/client.conf";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        candidates[0] = std::string(home) + "/.config/pulse/client.conf";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        candidates[1] = std::string(home) + "/.pulse/client.conf";
    }
    candidates[2] = "/etc/pulse/client.conf";
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && ::access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

int configurationFile() {
    const int fd = ::memfd_create("vembakrolt-chime-client.conf", MFD_CLOEXEC);
    if (fd >= 0) {
        return fd;
    }
    // No memory file (a sandbox, no descriptors to spare): an unlinked temporary file instead.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = (runtime != nullptr && *runtime == '/') ? runtime : "/tmp";
    path += "/vembakrolt-chime-XXXXXX";
    const int temporary = ::mkostemp(path.data(), O_CLOEXEC);
    if (temporary >= 0) {
        ::unlink(path.c_str());
    }
    return temporary;
}

void useOwnConfiguration() {
    const int fd = configurationFile();
    if (fd < 0) {
        return;
    }
    std::string text;
    if (const std::string base = ownConfigurationBase();
        !base.empty() && base.find('\n') == std::string::npos) {
        text += ".include " + base + "\n";
    }
    text += "autospawn = no\nenable-shm = no\nenable-memfd = no\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ::setenv("PULSE_CLIENTCONFIG", path.c_str(), 1);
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
// application have ended before this line.
void tieToParent() {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        std::_Exit(notPlayed);
    }
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(ownDeadlineSeconds);
    // A closed pipe is an error answer, never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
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
    chime.context =
        pa_context_new_with_proplist(pa_mainloop_get_api(chime.loop), "VembaKrolt", properties);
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
    tieToParent();
    const std::optional<Request> request = parse(argc, argv);
    if (!request) {
        std::fputs(
            "usage: vembakrolt-chime --format u8|s16le|s32le|float32le --rate <hz> "
            "--channels <n> [--server <address>] < frames\n",
            stderr);
        return noSound;
    }
    std::optional<std::vector<char>> frames = readFrames(pa_frame_size(&request->spec));
    if (!frames) {
        return noSound;
    }
    ::alarm(secondsOf(frames->size(), request->spec) + ownDeadlineSeconds);
    useOwnConfiguration();
    Chime chime;
    chime.spec = request->spec;
    chime.frames = std::move(*frames);
    return play(chime, request->server);
}
