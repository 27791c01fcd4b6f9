// The built-in voice workflows, in their fixed order. The order decides which
// entry wins when one trigger is a prefix of another. Values are the Linux
// actions: desktop-file IDs for applications, web addresses, and shell
// commands built on pactl, nmcli, upower, loginctl, systemctl and friends.
// "{query}" in a shell command stands for the spoken query.
#include "config/VoiceWorkflow.h"
#include "config/Catalogues.h"

#include <array>

namespace talvex {

namespace {

using Type = VoiceWorkflow::ActionType;

// One row of the compiled-in table: plain pointers to string literals and an enum, so the whole
// array can be a constexpr object with static storage and nothing to build at start-up. defaults()
// copies each row into a VoiceWorkflow and adds what the table does not hold: a fresh ID, an
// enabled flag and a final flag that is true for every row.
struct Entry {
    // The spoken phrase. Every trigger shown is lowercase with single spaces between words. Moving
    // a row can change which workflow answers an utterance, because table order decides between
    // triggers where one is a prefix of another. defaults() also compares two triggers by exact
    // text to disable them, so renaming either one would leave it enabled.
    const char* trigger;
    // Selects how value is read, as the rows show: webSearch values are URL prefixes ending where
    // the query goes (after "q=", "keywords=" or a trailing slash), openURL values are complete
    // addresses, openApp values are desktop-file IDs, openFolder values are paths that may start
    // with "~", and runShell values are shell command text.
    Type type;
    // For runShell rows, the compiler joins adjacent string literals and the macros below into one
    // command, so each macro must expand to literal text carrying its own separators. The "search
    // music" row percent-encodes the query itself, replacing % first so the escapes added after it
    // are not encoded twice: "rock & roll" becomes rock%20%26%20roll. Rows holding kDoneByTalvex
    // carry no command.
    const char* value;
    // Human-readable summary; defaults() passes it through unchanged.
    const char* description;
};

// Opens a settings page: GNOME's panel when present, else KDE's module.
#define SETTINGS_PAGE(gnome, kde)                                                                            \
    "if command -v gnome-control-center >/dev/null 2>&1; then gnome-control-center " gnome                     \
    " >/dev/null 2>&1 & elif command -v systemsettings >/dev/null 2>&1; then systemsettings " kde             \
    " >/dev/null 2>&1 & fi"

// Shell command substitution that yields the default output's volume as a bare number: pactl
// prints one percentage per channel, grep -o keeps tokens such as "40%", head keeps the first and
// tr drops the %. The volume rows then add or subtract 25 and clamp the result: 85 gives 110,
// which is clamped to 100, and 10 gives -15, which is clamped to 0. If pactl prints nothing,
// ${v:-0} treats the volume as 0, so "volume up" sets 25%.
#define SINK_VOLUME "$(pactl get-sink-volume @DEFAULT_SINK@ | grep -o '[0-9]*%' | head -n 1 | tr -d %)"

// Shell prefix that sets f to a PNG path on the Desktop, named by the date and time to the second.
// It creates the Desktop folder first so the tools can write there. It ends in "; " so the literal
// placed after it starts a new command. "take screenshot" and "full screenshot" both begin with
// it, and each then tries gnome-screenshot, then spectacle, then import.
#define SCREENSHOT_FILE "f=\"$HOME/Desktop/screenshot_$(date +%Y%m%d_%H%M%S).png\"; mkdir -p \"$HOME/Desktop\"; "

// The entries that close applications or delete files have no command: Talvex
// carries them out itself, on the whole utterance only, by window (never by a
// process name) and through the Trash (commands/DesktopActions).
constexpr const char* kDoneByTalvex = "";

// The built-in workflows; defaults() emits them in exactly this order. Several shell rows pick a
// desktop tool at run time with command -v tests, GNOME's first and KDE's second, and the
// SETTINGS_PAGE rows do nothing when neither settings program exists. Toggle rows such as "open
// wi-fi" and "open airdrop" read the current state first (nmcli radio wifi, bluetoothctl show) and
// then switch to the other state. Commands that launch windows send their output to /dev/null and
// end with &, so the shell returns at once; status rows print a single line with echo, awk or
// date.
constexpr std::array<Entry, 110> kCatalogue{{
    {"open google", Type::webSearch, "https://www.google.com/search?q=", "Google search with your query"},
    {"open youtube", Type::webSearch, "https://www.youtube.com/results?search_query=", "YouTube search with your query"},
    {"ask chatgpt", Type::webSearch, "https://chatgpt.com/?q=", "Asks ChatGPT your question in the browser"},
    {"ask claude", Type::webSearch, "https://claude.ai/new?q=", "Asks Claude your question in the browser"},
    {"ask perplexity", Type::webSearch, "https://www.perplexity.ai/search?q=", "Asks Perplexity your question in the browser"},
    {"open duckduckgo", Type::webSearch, "https://duckduckgo.com/?q=", "DuckDuckGo search with your query"},
    {"search music", Type::runShell,
     "q='{query}'; xdg-open \"https://music.youtube.com/search?q=$(printf '%s' \"$q\" | sed 's/%/%25/g; s/ /%20/g; "
     "s/&/%26/g; s/#/%23/g; s/?/%3F/g; s/+/%2B/g')\" >/dev/null 2>&1 & echo \"\U0001F3B5 Searching Music: $q\"",
     "Searches for a song or artist in the music player"},
    {"search netflix", Type::webSearch, "https://www.netflix.com/search?q=", "Netflix search with your query"},
    {"search spotify", Type::webSearch, "https://open.spotify.com/search/", "Spotify search with your query"},
    {"search hotstar", Type::webSearch, "https://www.hotstar.com/in/search?q=", "Hotstar search with your query"},
    {"search reddit", Type::webSearch, "https://www.reddit.com/search/?q=", "Reddit search with your query"},
    {"search twitter", Type::webSearch, "https://x.com/search?q=", "X (Twitter) search with your query"},
    {"search linkedin", Type::webSearch, "https://www.linkedin.com/search/results/all/?keywords=", "LinkedIn search with your query"},
    {"search news", Type::webSearch, "https://news.google.com/search?q=", "Google News search with your query"},
    {"search github", Type::webSearch, "https://github.com/search?q=", "GitHub search with your query"},
    {"search flipkart", Type::webSearch, "https://www.flipkart.com/search?q=", "Flipkart search with your query"},
    {"search myntra", Type::webSearch, "https://www.myntra.com/search?rawQuery=", "Myntra search with your query"},
    {"search ebay", Type::webSearch, "https://www.ebay.com/sch/i.html?_nkw=", "eBay search with your query"},
    {"search drive", Type::webSearch, "https://drive.google.com/drive/search?q=", "Google Drive search with your query"},
    {"open chatgpt", Type::openURL, "https://chatgpt.com/", "Opens ChatGPT"},
    {"open claude", Type::openURL, "https://claude.ai/", "Opens Claude"},
    {"open codex", Type::openURL, "https://chatgpt.com/codex", "Opens Codex"},
    {"open chrome", Type::openApp, "google-chrome", "Opens Google Chrome"},
    {"open whatsapp", Type::openURL, "https://web.whatsapp.com/", "Opens WhatsApp"},
    {"open telegram", Type::openApp, "org.telegram.desktop", "Opens Telegram"},
    {"open habits", Type::openURL, "https://app.habitify.me/", "Opens Habitify"},
    {"open settings", Type::openApp, "org.gnome.Settings", "Opens Settings"},
    {"open finder", Type::openApp, "org.gnome.Nautilus", "Opens the file manager"},
    {"open activity monitor", Type::openApp, "gnome-system-monitor", "Opens the system monitor"},
    {"open gmail", Type::openURL, "https://mail.google.com/", "Opens Gmail"},
    {"open calendar", Type::openApp, "org.gnome.Calendar", "Opens Calendar"},
    {"open maps", Type::openURL, "https://maps.google.com/", "Opens Google Maps"},
    {"open amazon", Type::openURL, "https://www.amazon.in/", "Opens Amazon"},
    {"open wikipedia", Type::openURL, "https://en.wikipedia.org/", "Opens Wikipedia"},
    {"open downloads", Type::openFolder, "~/Downloads", "Opens your Downloads folder"},
    {"open desktop", Type::openFolder, "~/Desktop", "Opens your Desktop folder"},
    {"open screenshots", Type::runShell,
     "d=\"$(xdg-user-dir PICTURES 2>/dev/null)/Screenshots\"; [ -d \"$d\" ] || d=\"$HOME/Desktop\"; "
     "xdg-open \"$d\" >/dev/null 2>&1 &",
     "Opens the folder where screenshots are saved"},
    {"open review", Type::openURL, "https://github.com/pulls/review-requested", "Opens your review dashboard"},
    {"open railway", Type::openURL, "https://railway.app/dashboard", "Opens the Railway dashboard"},
    {"open github", Type::openURL, "https://github.com/", "Opens GitHub"},
    {"open google ai studio", Type::openURL, "https://aistudio.google.com/u/1/", "Opens Google AI Studio"},
    {"open outlook", Type::openURL, "https://outlook.office.com/mail/", "Opens Outlook"},
    {"open zoom", Type::openApp, "Zoom", "Opens Zoom"},
    {"open notes", Type::openApp, "org.gnome.Notes", "Opens Notes"},
    {"open reminders", Type::openApp, "org.gnome.Todo", "Opens your to-do list"},
    {"open evernote", Type::openURL, "https://www.evernote.com/client/web", "Opens Evernote"},
    {"open drive", Type::openURL, "https://drive.google.com/", "Opens Google Drive"},
    {"open linkedin", Type::openURL, "https://www.linkedin.com/feed", "Opens LinkedIn"},
    {"open notion", Type::openURL, "https://www.notion.so/", "Opens Notion"},
    {"open twitter", Type::openURL, "https://x.com/", "Opens X (Twitter)"},
    {"open groww", Type::openURL, "https://groww.in/", "Opens Groww"},
    {"open figma", Type::openURL, "https://www.figma.com/", "Opens Figma"},
    {"open linear", Type::openURL, "https://linear.app/", "Opens Linear"},
    {"open makemytrip", Type::openURL, "https://www.makemytrip.com/", "Opens MakeMyTrip"},
    {"open storage", Type::runShell,
     "if command -v baobab >/dev/null 2>&1; then baobab >/dev/null 2>&1 & elif command -v filelight >/dev/null 2>&1; "
     "then filelight >/dev/null 2>&1 & fi",
     "Opens the disk usage analyser"},
    {"open wi-fi", Type::runShell,
     "if [ \"$(nmcli radio wifi)\" = enabled ]; then nmcli radio wifi off && echo \"\U0001F4F6  Wi-Fi OFF\"; "
     "else nmcli radio wifi on && echo \"\U0001F4F6  Wi-Fi ON\"; fi",
     "Toggles Wi-Fi on or off \u2014 shows status in HUD"},
    {"open battery", Type::runShell, SETTINGS_PAGE("power", "kcm_powerdevilprofilesconfig"), "Opens power settings"},
    {"open display", Type::runShell, SETTINGS_PAGE("display", "kcm_kscreen"), "Opens display settings"},
    {"open privacy", Type::runShell, SETTINGS_PAGE("privacy", "kcm_users"), "Opens privacy settings"},
    {"open sound", Type::runShell, SETTINGS_PAGE("sound", "kcm_pulseaudio"), "Opens sound settings"},
    {"new email", Type::openURL, "https://mail.google.com/mail/u/0/#compose", "Starts a new email in Gmail"},
    {"open terminal", Type::openApp, "org.gnome.Terminal", "Opens Terminal"},
    {"open books", Type::openApp, "com.github.johnfactotum.Foliate", "Opens your e-book reader"},
    {"open bamboo", Type::openApp, "com.bambulab.BambuStudio", "Opens Bambu Studio"},
    {"open music", Type::openApp, "org.gnome.Music", "Opens Music"},
    {"open airdrop", Type::runShell,
     "if bluetoothctl show 2>/dev/null | grep -q 'Powered: yes'; then bluetoothctl power off >/dev/null && "
     "echo \"\U0001F4E1  Bluetooth sharing OFF \u2014 Bluetooth OFF\"; else bluetoothctl power on >/dev/null && "
     "sleep 1 && { (bluetooth-sendto || blueman-sendto) >/dev/null 2>&1 & } ; "
     "echo \"\U0001F4E1  Bluetooth sharing ON \u2014 Bluetooth ON\"; fi",
     "Toggles Bluetooth file sharing \u2014 shows status in HUD"},
    {"open bluetooth", Type::runShell, SETTINGS_PAGE("bluetooth", "kcm_bluetooth"), "Opens Bluetooth settings"},
    {"lock screen", Type::runShell, "loginctl lock-session", "Locks the screen"},
    {"sleep mac", Type::runShell, "systemctl suspend", "Puts the computer to sleep"},
    {"volume mute", Type::runShell, "pactl set-sink-mute @DEFAULT_SINK@ 1 && echo \"\U0001F507  Muted\"",
     "Mutes the sound output"},
    {"volume unmute", Type::runShell,
     "pactl set-sink-mute @DEFAULT_SINK@ 0 && echo \"\U0001F50A  Unmuted \u00B7 Volume: " SINK_VOLUME "%\"",
     "Unmutes the sound output and shows the volume"},
    {"volume up", Type::runShell,
     "v=" SINK_VOLUME "; v=$(( ${v:-0} + 25 )); [ \"$v\" -gt 100 ] && v=100; "
     "pactl set-sink-volume @DEFAULT_SINK@ \"$v%\" && echo \"\U0001F50A  Volume: $v%\"",
     "Raises the volume by 25%"},
    {"volume down", Type::runShell,
     "v=" SINK_VOLUME "; v=$(( ${v:-0} - 25 )); [ \"$v\" -lt 0 ] && v=0; "
     "pactl set-sink-volume @DEFAULT_SINK@ \"$v%\" && echo \"\U0001F509  Volume: $v%\"",
     "Lowers the volume by 25%"},
    {"empty trash", Type::runShell, kDoneByTalvex, "Empties the Trash"},
    {"new note", Type::runShell,
     "for a in org.gnome.TextEditor org.gnome.gedit org.kde.kate org.xfce.mousepad; do "
     "gtk-launch \"$a\" >/dev/null 2>&1 && break; done",
     "Starts a new note in the text editor"},
    {"take screenshot", Type::runShell,
     SCREENSHOT_FILE "if command -v gnome-screenshot >/dev/null 2>&1; then gnome-screenshot -a -f \"$f\"; "
     "elif command -v spectacle >/dev/null 2>&1; then spectacle -b -n -r -o \"$f\"; else import \"$f\"; fi",
     "Screenshot of a selected area, saved to the Desktop"},
    {"check storage", Type::runShell,
     "df -h / | awk 'NR==2 {print \"\U0001F4BE  \" $4 \" free  |  \" $3 \" used  |  \" $2 \" total\"}'",
     "Shows free disk space in HUD"},
    {"hide all windows", Type::runShell, "wmctrl -k on", "Shows the desktop by hiding every window"},
    {"do not disturb", Type::runShell, SETTINGS_PAGE("notifications", "kcm_notifications"),
     "Opens notification settings"},
    {"check wi-fi", Type::runShell,
     "nmcli -t -f active,ssid dev wifi | awk -F: '$1==\"yes\" {print \"\U0001F4F6  \" $2; exit}'",
     "Shows the current Wi-Fi network in HUD"},
    {"search wikipedia", Type::webSearch, "https://en.wikipedia.org/w/index.php?search=", "Wikipedia search with your query"},
    {"search maps", Type::webSearch, "https://www.google.com/maps?q=", "Google Maps search with your query"},
    {"search amazon", Type::webSearch, "https://www.amazon.in/s?k=", "Amazon search with your query"},
    {"open reddit", Type::webSearch, "https://www.reddit.com/search/?q=", "Reddit search with your query"},
    {"open canva", Type::openURL, "https://www.canva.com/", "Opens Canva"},
    {"record screen", Type::runShell,
     "if command -v gnome-screenshot >/dev/null 2>&1; then gnome-screenshot -i >/dev/null 2>&1 & "
     "elif command -v spectacle >/dev/null 2>&1; then spectacle >/dev/null 2>&1 & fi",
     "Opens the screenshot and recording tool"},
    {"full screenshot", Type::runShell,
     SCREENSHOT_FILE "if command -v gnome-screenshot >/dev/null 2>&1; then gnome-screenshot -f \"$f\"; "
     "elif command -v spectacle >/dev/null 2>&1; then spectacle -b -n -f -o \"$f\"; else import -window root \"$f\"; fi",
     "Screenshot of the whole screen, saved to the Desktop"},
    {"restart wi-fi", Type::runShell,
     "nmcli radio wifi off; sleep 3; nmcli radio wifi on && echo \"\U0001F4F6  Wi-Fi restarted\"",
     "Turns Wi-Fi off and on again"},
    {"show time", Type::runShell, "date \"+\U0001F550  %I:%M %p  \u00B7  %A, %d %B %Y\"", "Shows the date and time in HUD"},
    {"check battery", Type::runShell,
     "b=$(upower -e | grep -m 1 BAT); [ -n \"$b\" ] && upower -i \"$b\" | "
     "awk '/percentage:/ {p=$2} /state:/ {s=$2} END {if (p != \"\") print \"\U0001F50B \" p \" \u00B7 \" s}'",
     "Shows battery level and charging state in HUD"},
    {"open vs code", Type::openApp, "code", "Opens Visual Studio Code"},
    {"open xcode", Type::openApp, "org.gnome.Builder", "Opens the IDE (GNOME Builder)"},
    {"open slack", Type::openApp, "slack", "Opens Slack"},
    {"open spotify", Type::openApp, "spotify", "Opens Spotify"},
    {"open figma", Type::openApp, "figma-linux", "Opens the Figma desktop app"},
    {"search google", Type::webSearch, "https://www.google.com/search?q=", "Google search with your query"},
    {"search github", Type::webSearch, "https://github.com/search?q=", "GitHub search with your query"},
    {"search stack overflow", Type::webSearch, "https://stackoverflow.com/search?q=", "Stack Overflow search with your query"},
    {"translate", Type::webSearch, "https://translate.google.com/?sl=auto&tl=en&text=", "Translates your words to English"},
    {"start focus", Type::runShell,
     "(sleep 1500 && notify-send 'Focus session finished' 'Time for a break.') >/dev/null 2>&1 & "
     "echo \"\U0001F345  Focus ON \u2014 25-minute timer started\"",
     "Starts a 25-minute focus timer"},
    {"close app", Type::runShell, kDoneByTalvex,
     "Closes an open app's windows by name \u2014 say 'close app firefox'; the app may ask to save"},
    {"close all apps", Type::runShell, kDoneByTalvex, "Closes every open window"},
    {"close all except", Type::runShell, kDoneByTalvex, "Closes every window except the app you name"},
    {"empty downloads", Type::runShell, kDoneByTalvex, "Moves everything in your Downloads folder to the Trash"},
    {"search twitter", Type::webSearch, "https://x.com/search?q=", "X (Twitter) search with your query"},
    {"open terminal here", Type::runShell,
     "cd \"$HOME\" && (x-terminal-emulator || gnome-terminal || konsole || xterm) >/dev/null 2>&1 &",
     "Opens a terminal in your home folder"},
    {"force quit", Type::runShell, kDoneByTalvex,
     "Closes an app by name and ends it if it is still open 5 s later"},
    {"clear clipboard", Type::runShell,
     "(xclip -selection clipboard -i /dev/null || xsel --clipboard --clear) >/dev/null 2>&1; "
     "echo \"\U0001F4CB Clipboard cleared\"",
     "Empties the clipboard"},
    {"mute mic", Type::runShell, "pactl set-source-mute @DEFAULT_SOURCE@ 1 && echo \"\U0001F399\uFE0F Mic Muted\"",
     "Mutes the microphone"},
    {"unmute mic", Type::runShell,
     "pactl set-source-mute @DEFAULT_SOURCE@ 0 && pactl set-source-volume @DEFAULT_SOURCE@ 100% && "
     "echo \"\U0001F399\uFE0F Mic Unmuted (100%)\"",
     "Unmutes the microphone at full volume"},
}};

#undef SETTINGS_PAGE
#undef SINK_VOLUME
#undef SCREENSHOT_FILE

}  // namespace

// Builds the default workflow list fresh on each call, one workflow per table row, in table order.
// Every row gets a new ID from makeUUID, so two calls produce lists whose IDs differ. Only "ask
// perplexity" and "open duckduckgo" start disabled.
std::vector<VoiceWorkflow> VoiceWorkflow::defaults() {
    std::vector<VoiceWorkflow> list;
    // The final size is known up front, so reserving it avoids regrowth while the loop pushes one
    // element per row.
    list.reserve(kCatalogue.size());
    for (const auto& e : kCatalogue) {
        const std::string trigger = e.trigger;
        const bool enabled = trigger != "ask perplexity" && trigger != "open duckduckgo";
        // The fields go in the order ID, trigger, type, value, description, enabled, then true for
        // every row. This positional list has to follow the order of VoiceWorkflow's members.
        list.push_back({makeUUID(), trigger, e.type, e.value, e.description, enabled, true});
    }
    return list;
}

// Maps each action type to the fixed string used for it in text form; actionTypeFromRaw inverts
// it. The switch has no default, so a compiler warning about an unhandled enumerator can flag a
// new action type. The return after the switch is reached only for a value outside the five
// enumerators, such as one cast from an integer, and it yields "webSearch".
std::string_view rawValue(VoiceWorkflow::ActionType v) {
    switch (v) {
        case Type::webSearch: return "webSearch";
        case Type::openURL: return "openURL";
        case Type::openApp: return "openApp";
        case Type::openFolder: return "openFolder";
        case Type::runShell: return "runShell";
    }
    return "webSearch";
}

// Inverts rawValue by trying the five types in turn and returning the first whose string equals
// raw exactly. The comparison is case-sensitive: "openApp" gives openApp, while "OpenApp" gives
// nullopt. A sixth action type has to be added to this list as well as to rawValue, or its string
// will never parse.
std::optional<VoiceWorkflow::ActionType> actionTypeFromRaw(std::string_view raw) {
    for (auto t : {Type::webSearch, Type::openURL, Type::openApp, Type::openFolder, Type::runShell})
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

}  // namespace talvex
