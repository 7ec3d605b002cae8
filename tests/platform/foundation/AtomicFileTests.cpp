// The atomic writer's care for what it replaces: a symbolic link stays one and
// the file it names is written, the file's mode and group stay, and the status
// it answers is the file it put in place.
#include "foundation/AtomicFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "velmora-atomic-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void replace(const fs::path& destination, const std::string& text,
             std::optional<unsigned> permissions = std::nullopt) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    writeFileAtomically(destination, bytes, permissions);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Links absolute and relative, to links, across folders and to nothing yet:
// each stays as it was and the file at its end holds the bytes.
TEST(AtomicFileTest, ALinkStaysAndTheFileItNamesIsReplaced) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, what it holds
        std::string file;                                       // where the bytes go
        bool exists;
    } cases[] = {
        {"absolute", {{"a/Doc.txt", "@b/Doc.txt"}}, "b/Doc.txt", true},
        {"relative", {{"a/Doc.txt", "../b/Doc.txt"}}, "b/Doc.txt", true},
        {"beside it", {{"a/Doc.txt", "Real.txt"}}, "a/Real.txt", true},
        {"a link to a link",
         {{"a/Doc.txt", "../b/Latest.txt"}, {"b/Latest.txt", "c/Doc.txt"}},
         "b/c/Doc.txt",
         true},
        {"to nothing yet", {{"a/Doc.txt", "../b/New.txt"}}, "b/New.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Folder folder;
        const fs::path root = folder.path();
        fs::create_directories(root / "a");
        fs::create_directories(root / "b" / "c");
        for (const auto& [link, text] : c.links) {
            fs::create_symlink(text.starts_with("@") ? root / text.substr(1) : fs::path(text),
                               root / link);
        }
        if (c.exists) {
            put(root / c.file, "old");
        }
        const fs::path destination = root / c.links.front().first;
        EXPECT_EQ(fs::canonical(fileNamedBy(destination).parent_path()),
                  fs::canonical((root / c.file).parent_path()));
        EXPECT_EQ(fileNamedBy(destination).filename(), fs::path(c.file).filename());

        replace(destination, "new");
        EXPECT_EQ(contents(root / c.file), "new");
        for (const auto& [link, text] : c.links) {
            EXPECT_TRUE(fs::is_symlink(root / link)) << link;
        }
        EXPECT_EQ(names(root / "a").size(), c.file.starts_with("a/") ? 2u : 1u)
            << "no temporary beside the link";
        EXPECT_EQ(removeStaleTemporaries(destination,
                                         std::chrono::system_clock::now() + std::chrono::hours(1)),
                  0u);
    }
}

TEST(AtomicFileTest, LinksInALoopAreRefused) {
    const Folder folder;
    fs::create_symlink("B.txt", folder.path() / "A.txt");
    fs::create_symlink("A.txt", folder.path() / "B.txt");
    try {
        replace(folder.path() / "A.txt", "new");
        ADD_FAILURE() << "written";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ELOOP);
    }
    EXPECT_TRUE(fs::is_symlink(folder.path() / "A.txt"));
    EXPECT_EQ(names(folder.path()), (std::vector<std::string>{"A.txt", "B.txt"}));
}

// Without permissions of its own a write keeps the replaced file's mode and
// group (through a link too: the file's, not the link's); a new file gets 0666
// less the umask; permissions given are what the file gets.
TEST(AtomicFileTest, TheReplacedFilesModeAndGroupStay) {
    const Folder folder;
    const fs::path file = folder.path() / "Doc.txt";
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    for (const mode_t mode : {0600, 0640, 0664, 0400}) {
        SCOPED_TRACE(mode);
        put(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_EQ(::chown(file.c_str(), uid_t(-1), group), 0);
        fs::create_symlink(file, folder.path() / "Link.txt");
        replace(folder.path() / "Link.txt", "new");
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(status.st_gid, group);
        fs::remove(folder.path() / "Link.txt");
        fs::remove(file);
    }
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(027)}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        replace(file, "made");
        ::umask(old);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
        fs::remove(file);
    }
    put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    replace(file, "private", 0600);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// The status a commit answers is the file it put in place, as it was then,
// whatever is written at its name afterwards.
TEST(AtomicFileTest, ACommitAnswersTheFileItPutInPlace) {
    const Folder folder;
    const fs::path file = folder.path() / "Doc.txt";
    put(file, "old");
    AtomicFile writer(file);
    writer.write({reinterpret_cast<const std::uint8_t*>("written"), 7});
    const struct stat committed = writer.commit();
    std::ofstream(file, std::ios::app) << " and more";
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(committed.st_ino, now.st_ino);
    EXPECT_EQ(committed.st_dev, now.st_dev);
    EXPECT_EQ(committed.st_size, 7);
    EXPECT_EQ(now.st_size, 16);
}

} // namespace
} // namespace velmora
