// The event-device keyboard: records decoded from pipes, recorded key streams
// played through a FIFO device into the real hotkey listener, keyboards
// plugged, unplugged and refused, and reading paused with the session.
#include "input/HotkeyListener.h"
#include "platform/linux/evdev/EvdevDiscovery.h"
#include "platform/linux/evdev/EvdevKeySource.h"
#include "platform/linux/evdev/EvdevKeyTable.h"
#include "platform/linux/evdev/EvdevReader.h"

#include "EventLoop.h"
#include "KeyTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace talvex {
namespace {

using testing::ManualScheduler;
using testing::processEventsUntil;
namespace f = keyFlags;
using Calls = std::vector<std::string>;
using evdev::EvdevStream;

// Splits seconds into the kernel's seconds and microseconds, rounding to the nearest microsecond.
// For example, 1000.02 gives 1000 s, and 0.02 × 1e6 = 19999.99… plus 0.5 truncates to 20000 µs.
input_event record(double time, unsigned short type, unsigned short code, int value) {
    input_event e{};
    e.input_event_sec = static_cast<decltype(e.input_event_sec)>(time);
    e.input_event_usec = static_cast<decltype(e.input_event_usec)>((time - double(e.input_event_sec)) * 1e6 + 0.5);
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// One key change as a keyboard reports it: the key record and its SYN_REPORT.
struct Key {
    double at;  // seconds after the stream's start (1000 s, the manual clock's start)
    unsigned short code;
    int value;  // 1 press, 0 release, 2 auto-repeat
};

// Each change becomes three records. The MSC_SCAN record carries scan code 29 whatever the key, so
// the decoder must skip scan records rather than use them.
std::vector<input_event> stream(const std::vector<Key>& keys) {
    std::vector<input_event> out;
    for (const Key& k : keys) {
        out.push_back(record(1000.0 + k.at, EV_MSC, MSC_SCAN, 29));
        out.push_back(record(1000.0 + k.at, EV_KEY, k.code, k.value));
        out.push_back(record(1000.0 + k.at, EV_SYN, SYN_REPORT, 0));
    }
    return out;
}

// Loops because write may take only part of the buffer. A failed ASSERT returns only from this
// void helper, so the test itself carries on.
void writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// ---- The key table and the decoder, on records read from a pipe -------------------

TEST(EvdevKeyTable, KeysGoByPhysicalPositionAndButtonsAreNotKeys) {
    // Each case pairs a Linux key with the config's position code, or with keyCodes::unknown when
    // it has none.
    struct Case {
        unsigned int linuxKey;
        int keyCode;
    };
    // The US positions of the config's key codes; the ISO key beside Left Shift is 10.
    const Case cases[] = {{KEY_A, 0},        {KEY_Q, 12},         {KEY_Z, 6},         {KEY_V, 9},
                          {KEY_SPACE, 49},   {KEY_ENTER, 36},     {KEY_ESC, 53},      {KEY_LEFTCTRL, 59},
                          {KEY_RIGHTALT, 61}, {KEY_LEFTMETA, 55}, {KEY_RIGHTMETA, 54}, {KEY_CAPSLOCK, 57},
                          {KEY_102ND, 10},   {KEY_F1, 122},       {KEY_KP0, 82},      {KEY_PROG1, keyCodes::unknown}};
    // Checks the reverse mapping round-trips for every known code; KEY_PROG1, with no code, is
    // left out of that check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linuxKey);
        EXPECT_EQ(evdevkeys::keyCodeForLinuxKey(c.linuxKey), c.keyCode);
        if (c.keyCode != keyCodes::unknown) {
            EXPECT_EQ(evdevkeys::keyCodeForLinuxKey(evdevkeys::linuxKeyForKeyCode(c.keyCode)), c.keyCode);
        }
    }
    // isKeyboardKey accepts keys even without a position code, such as PROG1, OK and FN. It
    // rejects KEY_RESERVED, mouse, touch and joystick buttons, and anything past KEY_MAX.
    for (unsigned int key : {KEY_A, KEY_PROG1, KEY_OK, KEY_FN})
        EXPECT_TRUE(evdevkeys::isKeyboardKey(key)) << key;
    for (unsigned int key : {unsigned(KEY_RESERVED), unsigned(BTN_LEFT), unsigned(BTN_TOUCH), unsigned(BTN_TRIGGER_HAPPY1), unsigned(KEY_MAX + 1)})
        EXPECT_FALSE(evdevkeys::isKeyboardKey(key)) << key;
}

// The pipe is non-blocking, so pump returns drained once the pipe is empty instead of waiting.
// streamReader starts on -1 and each test assigns the real read end.
class PipeFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Reads what the pipe holds and decodes it as keyboard 1.
    EvdevStream::Status readInto(std::vector<KeyEvent>& events) {
        // pump hands over each complete record; the decoder tags it as keyboard 1 and converts its
        // timestamp to seconds.
        return streamReader.pump([&](const input_event& r) {
            decoder.decode(1, r, double(r.input_event_sec) + double(r.input_event_usec) * 1e-6,
                           [&](const KeyEvent& e) { events.push_back(e); });
        });
    }
    int fds[2] = {-1, -1};
    evdev::EvdevStream streamReader{-1};
    evdev::EvdevDecoder decoder;
};

// Eight key changes give five events. The modifier's repeat, the duplicate release and the mouse
// button produce nothing, and A's repeat comes out as another keyDown; shift stays in the flags
// while held.
TEST_F(PipeFixture, DecodesFlagsRepeatsAndRecordsCutByShortReads) {
    streamReader = EvdevStream(fds[0]);
    const auto records = stream({{0.00, KEY_LEFTSHIFT, 1},
                                 {0.01, KEY_LEFTSHIFT, 2},  // a modifier's repeat changes nothing
                                 {0.02, KEY_A, 1},
                                 {0.30, KEY_A, 2},  // another key's repeat is its key-down again
                                 {0.31, KEY_A, 0},
                                 {0.32, KEY_A, 0},  // a duplicate release
                                 {0.33, BTN_LEFT, 1},  // a mouse button is no key
                                 {0.40, KEY_LEFTSHIFT, 0}});
    // The first 1.5 records arrive, then the rest: nothing is lost or doubled.
    const std::size_t cut = sizeof(input_event) * 3 / 2;
    std::vector<KeyEvent> events;
    // The cut falls halfway through the second record, so the stream must keep that half across
    // reads and finish it when the rest arrives.
    writeAll(fds[1], records.data(), cut);
    EXPECT_EQ(readInto(events), EvdevStream::Status::drained);
    writeAll(fds[1], reinterpret_cast<const char*>(records.data()) + cut, records.size() * sizeof(input_event) - cut);
    EXPECT_EQ(readInto(events), EvdevStream::Status::drained);

    struct Want {
        KeyEventType type;
        int code;
        KeyFlags flags;
        double time;
    };
    // Code 56 is Left Shift and 0 is A; every time is the record's own timestamp, not the time it
    // was read.
    const Want want[] = {{KeyEventType::flagsChanged, 56, f::shift, 1000.0},
                         {KeyEventType::keyDown, 0, f::shift, 1000.02},
                         {KeyEventType::keyDown, 0, f::shift, 1000.30},
                         {KeyEventType::keyUp, 0, f::shift, 1000.31},
                         {KeyEventType::flagsChanged, 56, 0, 1000.40}};
    ASSERT_EQ(events.size(), std::size(want));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].type, want[i].type);
        EXPECT_EQ(events[i].keyCode, want[i].code);
        EXPECT_EQ(events[i].flags, want[i].flags);
        // The tolerance absorbs the microsecond rounding and the double arithmetic of the time
        // conversion.
        EXPECT_NEAR(events[i].time, want[i].time, 1e-5);
    }

    ::close(std::exchange(fds[1], -1));
    // With the write end closed and the pipe empty, the read hits end of file and pump reports
    // closed.
    EXPECT_EQ(readInto(events), EvdevStream::Status::closed);
}

// On SYN_DROPPED the decoder releases every key it thinks is down: C first, then Right Alt. It
// ignores records until the next SYN_REPORT, then decodes normally again, so B (code 11) is
// reported.
TEST_F(PipeFixture, DroppedRecordsReleaseTheKeyboardUntilTheNextReport) {
    streamReader = EvdevStream(fds[0]);
    std::vector<input_event> records = stream({{0.0, KEY_RIGHTALT, 1}, {0.1, KEY_C, 1}});
    records.push_back(record(1000.2, EV_SYN, SYN_DROPPED, 0));
    records.push_back(record(1000.2, EV_KEY, KEY_X, 1));  // state unknown: ignored
    records.push_back(record(1000.2, EV_SYN, SYN_REPORT, 0));
    const auto after = stream({{0.3, KEY_B, 1}});
    records.insert(records.end(), after.begin(), after.end());
    writeAll(fds[1], records.data(), records.size() * sizeof(input_event));
    std::vector<KeyEvent> events;
    readInto(events);
    std::vector<std::pair<KeyEventType, int>> seen;
    for (const KeyEvent& e : events) seen.emplace_back(e.type, e.keyCode);
    // C comes up before Right Alt; X is never reported; B after the report counts.
    const std::vector<std::pair<KeyEventType, int>> want = {{KeyEventType::flagsChanged, 61},
                                                            {KeyEventType::keyDown, 8},
                                                            {KeyEventType::keyUp, 8},
                                                            {KeyEventType::flagsChanged, 61},
                                                            {KeyEventType::keyDown, 11}};
    EXPECT_EQ(seen, want);
    // The final flags are 0: Right Alt no longer counts as held after the drop, although no
    // release for it ever arrived.
    EXPECT_EQ(events.back().flags, 0u);
}

// ---- Recorded streams through a FIFO keyboard into the hotkey listener ----------

// A folder standing in for /dev/input whose "devices" are FIFOs: every node
// opens, and every one counts as a keyboard unless refused.
struct FakeDeviceFolder {
    // open returns a descriptor or a negated errno; refuseOpen makes every open fail with -EACCES.
    // probe accepts any descriptor as a keyboard.
    FakeDeviceFolder() {
        access.folder = dir.path.string();
        access.open = [this](const std::string& path) {
            if (refuseOpen) return -EACCES;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 ? fd : -errno;
        };
        access.probe = [](int) { return std::optional<evdev::KeyboardInfo>(evdev::KeyboardInfo{}); };
    }
    std::string node(const std::string& name) const { return access.folder + "/" + name; }
    // A FIFO with mode 0600; the chmod in the hot-plug test then changes its mode after creation.
    void addNode(const std::string& name) const { ASSERT_EQ(::mkfifo(node(name).c_str(), 0600), 0); }
    // The keyboard's side: a writer on the FIFO (the reader must be open).
    int plugWriter(const std::string& name) const { return ::open(node(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

    testing::TempDir dir;
    std::atomic<bool> refuseOpen{false};
    evdev::DeviceAccess access;
};

// Session following is off, so only setSessionActive in the paused-session test changes whether
// keyboards are read.
evdev::EvdevKeySource::Options fifoOptions(const FakeDeviceFolder& folder) {
    evdev::EvdevKeySource::Options options;
    options.access = folder.access;
    options.followLoginSession = false;
    options.recordTimestamps = true;
    return options;
}

// Hands each event to the listener at the recorded time on the manual clock, so
// that the hold threshold and the double-press interval run on the recording's time.
class RecordedTimeSource final : public KeySource {
public:
    // delivered points to a counter owned by the caller, which waits on it to know how many
    // decoded events reached the listener.
    RecordedTimeSource(std::unique_ptr<KeySource> inner, std::shared_ptr<ManualScheduler> clock, int* delivered)
        : inner_(std::move(inner)), clock_(std::move(clock)), delivered_(delivered) {}
    void start(std::vector<KeyCombination> swallow, Handler handler) override {
        inner_->start(std::move(swallow), [this, handler](const KeyEvent& e) {
            // Only moves the clock forward. Advancing runs any timers due by the event's time,
            // such as the 0.25 s hold threshold, before the listener sees the event.
            if (e.time > clock_->now()) clock_->advance(e.time - clock_->now());
            ++*delivered_;
            handler(e);
        });
    }
    void stop() override { inner_->stop(); }

private:
    std::unique_ptr<KeySource> inner_;
    std::shared_ptr<ManualScheduler> clock_;
    int* delivered_;
};

// deliveredEvents counts decoded events, not key changes. Ctrl+Space yields 7: Ctrl down, Space
// down, three Space repeats as keyDowns, Space up and Ctrl up. The tap-hold case yields 2 because
// the two modifier repeats are dropped. In the unplug and remove cases, the second event is the
// release the source makes up when the keyboard goes away.
TEST(EvdevRecordedStreams, DriveTheHotkeyListener) {
    enum class End { keepPlugged, unplugWriter, removeNode };
    struct Case {
        const char* name;
        HotkeyConfig hotkey;
        std::vector<Key> keys;
        End end;
        int deliveredEvents;  // after the end, releases included
        Calls calls;
    };
    // A bare modifier key with no modifiers is a tap-hold hotkey; 49 with control is an ordinary
    // combination.
    const HotkeyConfig leftControl{59, {}};
    const HotkeyConfig ctrlSpace{49, {HotkeyModifier::control}};
    const Case cases[] = {
        {"tap-hold with the kernel's auto-repeat",
         leftControl,
         {{0.0, KEY_LEFTCTRL, 1}, {0.25, KEY_LEFTCTRL, 2}, {0.283, KEY_LEFTCTRL, 2}, {0.6, KEY_LEFTCTRL, 0}},
         End::keepPlugged, 2, {"true", "false"}},
        {"double press toggles",
         leftControl,
         {{0.0, KEY_LEFTCTRL, 1}, {0.05, KEY_LEFTCTRL, 0}, {0.2, KEY_LEFTCTRL, 1}, {0.25, KEY_LEFTCTRL, 0}},
         End::keepPlugged, 4, {"false", "true"}},
        {"Ctrl+C is a shortcut, not a tap",
         leftControl,
         {{0.0, KEY_LEFTCTRL, 1}, {0.05, KEY_C, 1}, {0.1, KEY_C, 0}, {0.15, KEY_LEFTCTRL, 0}},
         End::keepPlugged, 4, {}},
        {"a chord after the hold started cancels it",
         leftControl,
         {{0.0, KEY_LEFTCTRL, 1}, {0.25, KEY_LEFTCTRL, 2}, {0.3, KEY_S, 1}, {0.35, KEY_S, 0}, {0.4, KEY_LEFTCTRL, 0}},
         End::keepPlugged, 4, {"true", "cancel"}},
        {"a repeating combination key is one press",
         ctrlSpace,
         {{0.0, KEY_LEFTCTRL, 1}, {0.1, KEY_SPACE, 1}, {0.6, KEY_SPACE, 2}, {0.633, KEY_SPACE, 2},
          {0.666, KEY_SPACE, 2}, {0.9, KEY_SPACE, 0}, {1.0, KEY_LEFTCTRL, 0}},
         End::keepPlugged, 7, {"true", "false"}},
        {"keyboard unplugged mid-hold",
         leftControl,
         {{0.0, KEY_LEFTCTRL, 1}, {0.25, KEY_LEFTCTRL, 2}, {0.283, KEY_LEFTCTRL, 2}},
         End::unplugWriter, 2, {"true", "false"}},
        {"device node removed mid-hold",
         leftControl,
         {{0.0, KEY_LEFTCTRL, 1}, {0.25, KEY_LEFTCTRL, 2}},
         End::removeNode, 2, {"true", "false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceFolder folder;
        folder.addNode("event4");
        auto clock = std::make_shared<ManualScheduler>();
        Calls calls;
        int delivered = 0;
        auto evdevSource = std::make_unique<evdev::EvdevKeySource>(fifoOptions(folder));
        evdev::EvdevKeySource* device = evdevSource.get();
        // The boolean callback records each on or off report, the third callback is left empty,
        // and the cancel callback records "cancel".
        HotkeyListener listener(
            c.hotkey, [&](bool on) { calls.push_back(on ? "true" : "false"); }, {},
            [&] { calls.push_back("cancel"); },
            std::make_unique<RecordedTimeSource>(std::move(evdevSource), clock, &delivered), clock);
        listener.start();
        // The source must hold the FIFO open for reading first, because a non-blocking write-only
        // open of a FIFO with no reader fails with ENXIO.
        ASSERT_EQ(device->openKeyboardCount(), 1);
        const int writer = folder.plugWriter("event4");
        ASSERT_GE(writer, 0);
        const auto records = stream(c.keys);
        writeAll(writer, records.data(), records.size() * sizeof(input_event));
        if (c.end == End::unplugWriter) ::close(writer);
        if (c.end == End::removeNode) ::unlink(folder.node("event4").c_str());
        EXPECT_TRUE(processEventsUntil([&] { return delivered >= c.deliveredEvents; }));
        // Waits a further 50 ms so that an extra or late event would show up in the count below.
        testing::processEventsFor(50);  // nothing more arrives
        EXPECT_EQ(delivered, c.deliveredEvents);
        EXPECT_EQ(calls, c.calls);
        // Even when the device vanished mid-hold, the made-up release leaves the listener not
        // down.
        EXPECT_FALSE(listener.isDown());
        if (c.end != End::keepPlugged) {
            EXPECT_TRUE(processEventsUntil([&] { return device->openKeyboardCount() == 0; }));
        }
        // The unplug case already closed its writer above, so it is not closed twice.
        if (c.end != End::unplugWriter) ::close(writer);
        listener.stop();
    }
}

// ---- Hot-plug, refused opens and the login session ----------------------------------

struct Collected {
    // Gathers every event a source hands to its handler, in arrival order.
    std::vector<KeyEvent> events;
    KeySource::Handler handler() {
        return [this](const KeyEvent& e) { events.push_back(e); };
    }
};

// With an empty folder start waits for a keyboard instead of failing; contrast the refused case
// below, where nodes exist but none opens.
TEST(EvdevKeySource, PicksUpKeyboardsPluggedAndPermittedLater) {
    FakeDeviceFolder folder;
    evdev::EvdevKeySource source(fifoOptions(folder));
    Collected got;
    source.start({}, got.handler());  // no keyboard yet: it waits for one
    EXPECT_EQ(source.openKeyboardCount(), 0);

    // Only event nodes are opened, so mouse0 stays closed while event7 raises the count to 1.
    folder.addNode("mouse0");  // not an event node: never opened
    folder.addNode("event7");
    ASSERT_TRUE(processEventsUntil([&] { return source.openKeyboardCount() == 1; }));

    // A node whose permissions are set only after it appears (as udev does).
    folder.refuseOpen = true;
    folder.addNode("event8");
    // The open of event8 is refused, so after 100 ms the count stays at 1.
    testing::processEventsFor(100);
    EXPECT_EQ(source.openKeyboardCount(), 1);
    folder.refuseOpen = false;
    // Clearing refuseOpen alone changes nothing on disk; the chmod is the change that makes the
    // source try event8 again.
    ASSERT_EQ(::chmod(folder.node("event8").c_str(), 0660), 0);
    ASSERT_TRUE(processEventsUntil([&] { return source.openKeyboardCount() == 2; }));

    const int writer = folder.plugWriter("event8");
    ASSERT_GE(writer, 0);
    const auto records = stream({{0.0, KEY_RIGHTALT, 1}, {0.1, KEY_RIGHTALT, 0}});
    writeAll(writer, records.data(), records.size() * sizeof(input_event));
    ASSERT_TRUE(processEventsUntil([&] { return got.events.size() == 2; }));
    // Right Alt arrives as code 61 carrying the option flag.
    EXPECT_EQ(got.events[0].keyCode, 61);
    EXPECT_EQ(got.events[0].flags, f::option);

    ::unlink(folder.node("event7").c_str());
    // Removing event7's node closes that keyboard and leaves only event8 open.
    ASSERT_TRUE(processEventsUntil([&] { return source.openKeyboardCount() == 1; }));
    ::close(writer);
    source.stop();
}

// discoverKeyboards counts nodes it could not open as refused. start throws EvdevPermissionError
// when every node is refused, and its message names the folder, the input group, the usermod
// command and a warning that every key typed can be read.
TEST(EvdevKeySource, RefusedKeyboardsGiveThePermissionMessage) {
    FakeDeviceFolder folder;
    folder.addNode("event0");
    folder.addNode("event1");
    folder.refuseOpen = true;

    const evdev::Discovery found = evdev::discoverKeyboards(folder.access);
    EXPECT_TRUE(found.keyboards.empty());
    EXPECT_EQ(found.refused, 2);
    EXPECT_FALSE(evdev::canReadKeyboards(folder.access));

    evdev::EvdevKeySource source(fifoOptions(folder));
    try {
        source.start({}, [](const KeyEvent&) {});
        // Reached only if start returns without throwing.
        FAIL() << "started without any readable keyboard";
    } catch (const evdev::EvdevPermissionError& error) {
        const std::string message = error.what();
        EXPECT_EQ(error.kind(), VantorError::Kind::failedToCreateEventTap);
        EXPECT_NE(message.find(folder.access.folder), std::string::npos) << message;
        EXPECT_NE(message.find("input group"), std::string::npos) << message;
        EXPECT_NE(message.find("usermod -aG input"), std::string::npos) << message;
        EXPECT_NE(message.find("every key typed"), std::string::npos) << message;
    }
    // One readable keyboard is enough.
    folder.refuseOpen = false;
    EXPECT_TRUE(evdev::canReadKeyboards(folder.access));
}

// Deactivating the session makes up a release for held keys (flags 0) and closes every keyboard.
// Reactivating reopens them, and a new writer is needed because the FIFO's reader was closed and
// reopened.
TEST(EvdevKeySource, PausedSessionReleasesHeldKeysAndReadsNothing) {
    FakeDeviceFolder folder;
    folder.addNode("event2");
    evdev::EvdevKeySource source(fifoOptions(folder));
    Collected got;
    source.start({}, got.handler());
    int writer = folder.plugWriter("event2");
    ASSERT_GE(writer, 0);
    auto held = stream({{0.0, KEY_LEFTCTRL, 1}});
    writeAll(writer, held.data(), held.size() * sizeof(input_event));
    ASSERT_TRUE(processEventsUntil([&] { return got.events.size() == 1; }));

    source.setSessionActive(false);  // switched to another user, or locked
    ASSERT_TRUE(processEventsUntil([&] { return got.events.size() == 2; }));
    EXPECT_EQ(got.events[1].type, KeyEventType::flagsChanged);
    EXPECT_EQ(got.events[1].flags, 0u);
    EXPECT_TRUE(processEventsUntil([&] { return source.openKeyboardCount() == 0; }));
    ::close(writer);

    source.setSessionActive(true);
    ASSERT_TRUE(processEventsUntil([&] { return source.openKeyboardCount() == 1; }));
    writer = folder.plugWriter("event2");
    ASSERT_GE(writer, 0);
    auto typed = stream({{1.0, KEY_V, 1}});
    writeAll(writer, typed.data(), typed.size() * sizeof(input_event));
    ASSERT_TRUE(processEventsUntil([&] { return got.events.size() == 3; }));
    EXPECT_EQ(got.events[2].keyCode, 9);
    ::close(writer);
    source.stop();
}

}  // namespace
}  // namespace talvex
