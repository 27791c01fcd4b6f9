/*
 * Checks the Linux desktop-entry helpers on a temporary folder tree. It covers where application
 * folders come from under the XDG variables, how a file's ID is built, which entries are read and
 * with which localised name, and how resolveApplication picks an identifier and name from process
 * facts. Each test gets a user folder and a system folder with a kde4 subfolder under a fresh
 * mkdtemp root. The folders are listed user first so user files shadow system ones, and the whole
 * tree is removed afterwards.
 */
#include "platform/linux/desktop/DesktopEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace talvex::platform::desktop {
namespace {

namespace fs = std::filesystem;

// Two application folders (user and system) in a temporary tree.
class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/talvex-desktop-entries-XXXXXX";
        root_ = fs::path(mkdtemp(tmpl));
        user_ = root_ / "home/.local/share/applications";
        system_ = root_ / "usr/share/applications";
        fs::create_directories(user_);
        // kde4 lets the ID tests check that subfolders are joined with a dash.
        fs::create_directories(system_ / "kde4");
        // Search order is user before system, which is what makes the user's Notes file win later.
        dirs_ = {user_, system_};
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        // Parent folders are created first, so a path in a new subfolder can be written directly.
        std::ofstream(p) << content;
    }

    fs::path root_, user_, system_;
    std::vector<fs::path> dirs_;
};

TEST_F(DesktopEntriesTest, ApplicationFoldersFollowTheXdgVariables) {
    // With only HOME set, the user folder comes first, then the two standard system data folders.
    EXPECT_EQ(applicationDirectories({{"HOME", "/home/u"}}),
              (std::vector<fs::path>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                     "/usr/share/applications"}));
    // XDG_DATA_HOME replaces the home data folder. XDG_DATA_DIRS is split on colons, and the empty
    // entry between the two colons is skipped.
    EXPECT_EQ(applicationDirectories({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/a::/b/"}}),
              (std::vector<fs::path>{"/d/applications", "/a/applications", "/b//applications"}));
}

TEST_F(DesktopEntriesTest, IdsJoinSubfoldersWithDashesAndDropTheSuffix) {
    // The ID is the path relative to its application folder, with slashes turned into dashes and
    // ".desktop" removed, so kde4/kate.desktop gives kde4-kate.
    EXPECT_EQ(desktopFileID(system_ / "org.gnome.TextEditor.desktop", dirs_), "org.gnome.TextEditor");
    EXPECT_EQ(desktopFileID(system_ / "kde4/kate.desktop", dirs_), "kde4-kate");
    // A file in none of the listed folders keeps only its file name; a name without the suffix
    // stays as it is.
    EXPECT_EQ(desktopFileID("/opt/elsewhere/tool.desktop", dirs_), "tool");
    EXPECT_EQ(desktopFileID(user_ / "notes", dirs_), "notes");
}

TEST_F(DesktopEntriesTest, ReadsNameLocalisedNameAndWindowClassOfApplicationsOnly) {
    // \s in a value unescapes to a space. The Name in the later [Desktop Action new] group must
    // not override the main group's Name.
    write(system_ / "a.desktop",
          "# comment\n[Desktop Entry]\nType=Application\nName=Text\\sEditor\nName[de]=Texteditor\n"
          "Name[de_CH]=Texteditor CH\nStartupWMClass=Gedit\n[Desktop Action new]\nName=New Window\n");
    write(system_ / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web\n");
    write(system_ / "hidden.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    write(system_ / "junk.desktop", "not a desktop file at all\n\0\0");

    // The third argument is the locale; "C" selects the unlocalised Name.
    auto e = readDesktopEntry(system_ / "a.desktop", "a", "C");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Text Editor");
    EXPECT_EQ(e->startupWMClass, "Gedit");
    // de_DE.UTF-8 falls back to Name[de] because there is no Name[de_DE], while de_CH.UTF-8 finds
    // its own exact key.
    EXPECT_EQ(readDesktopEntry(system_ / "a.desktop", "a", "de_DE.UTF-8")->name, "Texteditor");
    EXPECT_EQ(readDesktopEntry(system_ / "a.desktop", "a", "de_CH.UTF-8")->name, "Texteditor CH");
    // Rejected: a type other than Application, Hidden=true, a file with no [Desktop Entry] group,
    // and a path that does not exist.
    EXPECT_FALSE(readDesktopEntry(system_ / "link.desktop", "link", "C"));
    EXPECT_FALSE(readDesktopEntry(system_ / "hidden.desktop", "hidden", "C"));
    EXPECT_FALSE(readDesktopEntry(system_ / "junk.desktop", "junk", "C"));
    EXPECT_FALSE(readDesktopEntry(system_ / "missing.desktop", "missing", "C"));
}

TEST_F(DesktopEntriesTest, ResolvesIdentifierInTheDecidedOrder) {
    write(system_ / "org.example.Notes.desktop", "[Desktop Entry]\nType=Application\nName=Notes\nStartupWMClass=NotesApp\n");
    write(system_ / "kde4/kmail.desktop", "[Desktop Entry]\nType=Application\nName=KMail\nStartupWMClass=kmail2\n");
    write(system_ / "xterm.desktop", "[Desktop Entry]\nType=Application\nName=XTerm\n");
    // The user's own file shadows the system one with the same ID.
    write(user_ / "org.example.Notes.desktop", "[Desktop Entry]\nType=Application\nName=My Notes\nStartupWMClass=NotesApp\n");

    const std::string launched = (system_ / "kde4/kmail.desktop").string();
    // In ProcessFacts the number is the pid and the map is the environment. The two strings are
    // the window's instance and class, as the StartupWMClass cases show.
    struct Case {
        const char* what;
        ProcessFacts facts;
        std::string identifier;
        std::string name;
    };
    // GIO_LAUNCHED_DESKTOP_FILE counts only when its PID variable names this process, so with pid
    // 43 matching falls through to the instance "xterm". Flatpak and Snap variables give the
    // identifier directly. StartupWMClass may match either the class or the instance, and the
    // user's Notes file shadows the system one. A class with no desktop file, such as "FooBar", is
    // lower-cased into the identifier and kept unchanged as the name.
    const Case cases[] = {
        {"launched desktop file of this very process",
         {42, {{"GIO_LAUNCHED_DESKTOP_FILE", launched}, {"GIO_LAUNCHED_DESKTOP_FILE_PID", "42"}}, "x", "X"},
         "kde4-kmail", "KMail"},
        {"launched desktop file inherited from a parent is ignored",
         {43, {{"GIO_LAUNCHED_DESKTOP_FILE", launched}, {"GIO_LAUNCHED_DESKTOP_FILE_PID", "42"}}, "xterm", "XTerm"},
         "xterm", "XTerm"},
        {"Flatpak ID", {7, {{"FLATPAK_ID", "org.gnome.Evolution"}}, "evolution", "Evolution"}, "org.gnome.Evolution",
         "Evolution"},
        {"Snap name", {7, {{"SNAP_NAME", "telegram-desktop"}}, "telegram", "TelegramDesktop"}, "telegram-desktop",
         "TelegramDesktop"},
        {"StartupWMClass matching the class", {7, {}, "notes", "NotesApp"}, "org.example.Notes", "My Notes"},
        {"StartupWMClass matching the instance", {7, {}, "kmail2", "Kmail"}, "kde4-kmail", "KMail"},
        {"WM_CLASS lower-cased, named by its desktop file", {7, {}, "xterm", "XTerm"}, "xterm", "XTerm"},
        {"WM_CLASS lower-cased, no desktop file", {7, {}, "foo", "FooBar"}, "foobar", "FooBar"},
        {"nothing known", {7, {}, "", ""}, "", ""},
    };
    for (const auto& c : cases) {
        // Locale "C" throughout, so only unlocalised names are compared.
        const auto r = resolveApplication(c.facts, dirs_, "C");
        EXPECT_EQ(r.identifier, c.identifier) << c.what;
        EXPECT_EQ(r.name, c.name) << c.what;
    }
}

TEST(EnvironBlock, SplitsOnNulAndFirstEquals) {
    // The explicit length of 27 keeps the embedded NULs in the string: 4 + 6 + 7 + 7 + 3 bytes for
    // the five entries.
    const std::string block("A=1\0B=x=y\0broken\0=nokey\0C=\0", 27);
    const auto env = parseEnvironBlock(block);
    EXPECT_EQ(env.at("A"), "1");
    // Only the first equals sign splits, so the value keeps its own.
    EXPECT_EQ(env.at("B"), "x=y");
    EXPECT_EQ(env.at("C"), "");
    // "broken" has no equals sign and "=nokey" has an empty key; both are dropped, leaving A, B
    // and C.
    EXPECT_EQ(env.size(), 3u);
}

}  // namespace
}  // namespace talvex::platform::desktop
