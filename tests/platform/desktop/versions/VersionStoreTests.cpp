/*
 * Tests for a store that keeps copies of a document's earlier saved states in a private folder and
 * lists them newest first with the time each was saved. The fixture makes a scratch directory per
 * test, injects a clock the tests move, and saves through replaceFile, then stamps the file's
 * modification time, which becomes the savedAt of the version the next save keeps. The cases cover
 * identity across renames, links, reused inodes and copies carrying the identity attribute;
 * thinning by age and by size; damaged versions; and forked children killed mid-save, whose
 * leftovers a later thin must clear.
 */
#include "desktop/versions/VersionStore.hpp"
#include "desktop/versions/VersionStoreFiles.hpp"
#include "foundation/AtomicFile.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using TimePoint = std::chrono::system_clock::time_point;

class VersionStoreTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory; without
    // it the fixture cannot go on, so the process aborts.
    VersionStoreTest() {
        std::string pattern = (fs::temp_directory_path() / "velmora-versions-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        scratch = pattern;
        fs::create_directories(scratch / "Documents");
    }
    // The error_code overload keeps cleanup from throwing out of the destructor.
    ~VersionStoreTest() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // The clock is read through this on every call, so moving the clock member later changes what
    // the store sees; attributes false runs the store without extended attributes, on recorded
    // stamps only.
    VersionStore::Options options(bool attributes = true) {
        VersionStore::Options o;
        o.clock = [this] { return clock; };
        o.extendedAttributes = attributes;
        return o;
    }
    // Mirrors the velmora/Versions layout under a data folder that standardFolder is tested for at
    // the end.
    fs::path storeFolder() const { return scratch / "data" / "velmora" / "Versions"; }
    URL document(const std::string& name) const {
        return URL::fileURL(scratch / "Documents" / name, false);
    }

    // A save of `text` whose file then says it was saved at `savedAt`.
    static void save(VersionStore& store, const URL& url, const std::string& text,
                     TimePoint savedAt) {
        // replaceFile keeps the file's current state as a version before writing, so the savedAt
        // stamped here is what the next save's kept version reports.
        store.replaceFile(
            url, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        setSavedAt(url.filePath(), savedAt);
    }
    static void setSavedAt(const fs::path& path, TimePoint savedAt) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(savedAt.time_since_epoch())
                .count();
        // The first entry is the access time, left as it is by UTIME_OMIT; the second sets the
        // modification time, 1'500'000'000 ns becoming {1, 500000000}.
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}};
        // In a void helper, ASSERT only returns from the helper, not from the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing path or one that is not a regular file yields an empty string; otherwise the
        // buffer is sized to the file and filled in one read.
        std::string text(fs::is_regular_file(path) ? fs::file_size(path) : 0, '\0');
        in.read(text.data(), std::streamsize(text.size()));
        return text;
    }
    static std::vector<std::string> texts(const std::vector<DocumentVersion>& versions) {
        std::vector<std::string> out;
        for (const auto& version : versions) {
            out.push_back(contents(version.url.filePath()));
        }
        return out;
    }

    fs::path scratch;
    // 20000 days and 12 hours after the epoch; the tests place saves at offsets before it.
    TimePoint clock = TimePoint(std::chrono::days(20000) + 12h);
};

} // namespace

// Saves "one", "two" and "three" each keep the prior state, and the explicit keepVersion keeps
// "three", giving three versions totalling 5 + 3 + 3 = 11 bytes.
TEST_F(VersionStoreTest, KeepsEachSavedStateNewestFirstWithItsSaveTime) {
    VersionStore store(storeFolder(), options());
    const URL url = document("Picture.velmora");
    EXPECT_FALSE(store.keepVersion(url)); // nothing to keep before the first save
    save(store, url, "one", clock - 30min);
    save(store, url, "two", clock - 20min);
    save(store, url, "three", clock - 10min);
    // Keeping the same state twice keeps it once.
    const auto kept = store.keepVersion(url);
    ASSERT_TRUE(kept);
    // A copy of its own: the document written into in place leaves it as kept.
    EXPECT_FALSE(fs::equivalent(kept->url.filePath(), url.filePath()));
    // Overwriting the first three bytes in place, without truncating, must leave the kept copy
    // reading "three", which it would not if the copy shared the file's storage.
    std::fstream(url.filePath(), std::ios::in | std::ios::out | std::ios::binary) << "THR";
    EXPECT_EQ(contents(kept->url.filePath()), "three");
    // Restoring the bytes and the stamp makes the file match the kept state again, so keepVersion
    // hands back that same version instead of adding another.
    std::fstream(url.filePath(), std::ios::in | std::ios::out | std::ios::binary) << "thr";
    setSavedAt(url.filePath(), clock - 10min);
    EXPECT_EQ(store.keepVersion(url), kept);
    EXPECT_FALSE(store.keepVersion(kept->url)); // a version is no document of its own

    const auto versions = store.versions(url);
    EXPECT_EQ(texts(versions), (std::vector<std::string>{"three", "two", "one"}));
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].savedAt, clock - 10min);
    EXPECT_EQ(versions[2].savedAt, clock - 30min);
    EXPECT_EQ(versions[1].size, 3u);
    EXPECT_EQ(versions[0].url.pathExtension(), "velmora");
    EXPECT_FALSE(versions[0].isDamaged);
    EXPECT_EQ(contents(url.filePath()), "three");
    EXPECT_EQ(store.totalSize(), 11u);

    // A store that cannot keep a version says so, and saving goes on without it.
    std::ofstream(scratch / "blocked") << "a file where a folder should be";
    // A path component of the store folder is a regular file, so the folder cannot be created and
    // keepVersion throws.
    VersionStore blocked(scratch / "blocked" / "Versions", options());
    EXPECT_THROW(blocked.keepVersion(url), std::system_error);
    // The save still writes the document even though no version can be kept.
    save(blocked, url, "four", clock);
    EXPECT_EQ(contents(url.filePath()), "four");

    // The folders the store made are private.
    for (const fs::path& folder : {storeFolder(), storeFolder().parent_path()}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        // Only the permission bits are compared; both the Versions folder and its parent must be
        // 0700.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
}

// Four cases cross attributes on or off with saves made straight through replaceFile or by keeping
// a version, replacing the file through a temporary and then calling adoptIdentity.
TEST_F(VersionStoreTest, HistoryFollowsTheDocumentThroughRenamesAndMoves) {
    struct Case {
        std::string name;
        bool attributes;
        bool hiddenTemporary; // the writer renames its own temporary file
    };
    for (const Case& c :
         {Case{"identity attribute", true, false}, Case{"recorded stamps only", false, false},
          Case{"writer hides its temporary file", true, true},
          Case{"hidden temporary file, no attributes", false, true}}) {
        SCOPED_TRACE(c.name);
        VersionStore store(storeFolder() / c.name, options(c.attributes));
        const auto saveAs = [&](const URL& url, const std::string& text, TimePoint savedAt) {
            if (!c.hiddenTemporary) {
                return save(store, url, text, savedAt);
            }
            // Here the version is kept first, the file is replaced by an atomic write under a new
            // inode, and adoptIdentity ties that new file to the existing history.
            store.keepVersion(url);
            writeFileAtomically(
                url.filePath(),
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            store.adoptIdentity(url);
            setSavedAt(url.filePath(), savedAt);
        };
        const URL first = document(c.name + " a.velmora");
        const URL other = document(c.name + " b.velmora");
        saveAs(first, "a1", clock - 50min);
        saveAs(first, "a2", clock - 40min);
        saveAs(other, "b1", clock - 50min);

        fs::create_directories(scratch / "Documents" / "Moved");
        const URL renamed = URL::fileURL(scratch / "Documents" / "Moved" / (c.name + " c.velmora"));
        // After a move into another folder the history follows the file: its new path lists "a1"
        // and the old path lists nothing.
        fs::rename(first.filePath(), renamed.filePath());
        EXPECT_EQ(texts(store.versions(renamed)), std::vector<std::string>{"a1"});
        EXPECT_TRUE(store.versions(first).empty());

        saveAs(renamed, "a3", clock - 30min);
        EXPECT_EQ(texts(store.versions(renamed)), (std::vector<std::string>{"a2", "a1"}));
        // Another program writes a new file in its place, without the attribute.
        fs::remove(renamed.filePath());
        std::ofstream(renamed.filePath()) << "outside";
        // Even on a file made without a save through the store, this save keeps "outside" and the
        // earlier history stays with the path.
        saveAs(renamed, "a4", clock - 10min);
        // "a3" went without a save through the store: it has no version.
        EXPECT_EQ(texts(store.versions(renamed)),
                  (std::vector<std::string>{"outside", "a2", "a1"}));
        EXPECT_TRUE(store.versions(other).empty());
    }
}

// A document at a symbolic link is the file the link names: a save replaces
// that file (its mode kept, the link left as it was), and the history is that
// file's, listed for the link and the file alike. Pointed elsewhere, the link
// names another document.
TEST_F(VersionStoreTest, ADocumentAtALinkIsTheFileItNames) {
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "identity attribute" : "recorded stamps only");
        const std::string name = attributes ? "attributes" : "records";
        VersionStore store(storeFolder() / name, options(attributes));
        const fs::path synced = scratch / "Synced" / name;
        fs::create_directories(synced);
        const URL target = URL::fileURL(synced / "Sketch.tiff", false);
        const URL link = document(name + " Sketch.tiff");
        std::ofstream(target.filePath()) << "first";
        setSavedAt(target.filePath(), clock - 30min);
        ASSERT_EQ(::chmod(target.filePath().c_str(), 0600), 0);
        fs::create_symlink(target.filePath(), link.filePath());

        // The save through the link keeps "first", the target's state, and writes "second" into
        // the target.
        save(store, link, "second", clock - 20min);
        const std::string third = "third";
        // replaceFile returns the stat of the file it put in place, compared below with a fresh
        // stat of the target: same inode, size and nanoseconds.
        const struct stat written = store.replaceFile(
            link, std::span(reinterpret_cast<const std::uint8_t*>(third.data()), third.size()));

        EXPECT_EQ(fs::read_symlink(link.filePath()), target.filePath());
        EXPECT_EQ(contents(target.filePath()), "third");
        struct stat now {};
        ASSERT_EQ(::stat(target.filePath().c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(written.st_ino, now.st_ino) << "the file put in place";
        EXPECT_EQ(written.st_size, now.st_size);
        EXPECT_EQ(written.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
        const std::vector<std::string> history{"second", "first"};
        EXPECT_EQ(texts(store.versions(link)), history);
        EXPECT_EQ(texts(store.versions(target)), history);

        // Pointed at another file, the link has no history, while the original target keeps its
        // own.
        std::ofstream(synced / "Other.tiff") << "other";
        fs::remove(link.filePath());
        fs::create_symlink(synced / "Other.tiff", link.filePath());
        EXPECT_TRUE(store.versions(link).empty());
        EXPECT_EQ(texts(store.versions(target)), history);
    }
}

// Another program deletes a document and writes a file of the same size in
// its folder, on the inode the file system hands out again: the new file has
// none of the deleted document's versions, nor does its own history take them.
TEST_F(VersionStoreTest, ANewFileOnAReusedInodeHasNoneOfADeletedDocumentsVersions) {
    // Yields inode 0 when stat fails, which matches no freed inode.
    const auto inodeOf = [](const URL& url) {
        struct stat status {};
        return ::stat(url.filePath().c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "identity attribute" : "recorded stamps only");
        const std::string name = attributes ? "attributes" : "records";
        VersionStore store(storeFolder() / name, options(attributes));
        // Another program may take the inode first: tried again with another document.
        std::optional<URL> fresh;
        // Up to 10 rounds of 50 attempts each to land a new file on the inode freed by the
        // deletion.
        for (int round = 0; round < 10 && !fresh; ++round) {
            const std::string prefix = name + " " + std::to_string(round);
            const URL deleted = document(prefix + " deleted.velmora");
            save(store, deleted, "deleted 1", clock - 50min);
            save(store, deleted, "deleted 2", clock - 40min);
            ASSERT_EQ(texts(store.versions(deleted)), std::vector<std::string>{"deleted 1"});
            const ino_t freed = inodeOf(deleted);
            fs::remove(deleted.filePath());
            const URL made = document(prefix + " new.velmora");
            for (int attempt = 0; attempt < 50 && !fresh; ++attempt) {
                // "another 2" has nine bytes like "deleted 2", so inode and size both match the
                // deleted document's file.
                std::ofstream(made.filePath(), std::ios::trunc) << "another 2"; // the same size
                if (inodeOf(made) == freed) {
                    fresh = made;
                } else { // kept, so the next attempt gets another inode
                    // Moving the attempt's file away under another name keeps its inode in use, so
                    // the next attempt is handed a different one.
                    fs::rename(made.filePath(),
                               scratch / "Documents" / (prefix + " " + std::to_string(attempt)));
                }
            }
        }
        if (!fresh) {
            GTEST_SKIP() << "This file system does not hand a freed inode out again";
        }
        EXPECT_TRUE(store.versions(*fresh).empty());
        // Saving the new file keeps only its own prior state, "another 2", and none of the deleted
        // document's.
        save(store, *fresh, "another 3", clock - 30min);
        EXPECT_EQ(texts(store.versions(*fresh)), std::vector<std::string>{"another 2"});
    }
}

TEST_F(VersionStoreTest, CopyCarryingTheIdentityStartsAHistoryOfItsOwn) {
    VersionStore store(storeFolder(), options());
    const URL original = document("Original.velmora");
    save(store, original, "o1", clock - 50min);
    save(store, original, "o2", clock - 40min);
    // As a copy that keeps extended attributes would.
    const URL copy = document("Copy.velmora");
    fs::copy_file(original.filePath(), copy.filePath());
    // Copies the original's identity onto the copy, dereferencing it on the assumption that the
    // saves above gave the original one.
    ASSERT_TRUE(VersionStoreFiles::writeIdentity(
        copy.filePath(), *VersionStoreFiles::readIdentity(original.filePath())));
    EXPECT_TRUE(store.versions(copy).empty());

    // The copy's first save keeps its own prior state, "o2", while the original's history stays
    // "o2", "o1" after its next save.
    save(store, copy, "c1", clock - 30min);
    save(store, original, "o3", clock - 20min);
    EXPECT_EQ(texts(store.versions(copy)), std::vector<std::string>{"o2"});
    EXPECT_EQ(texts(store.versions(original)), (std::vector<std::string>{"o2", "o1"}));
}

// The clock stands at 12:30 of the day; six saves keep five states, and of the two in the nine
// o'clock hour only 9:40 stays listed, giving 12:10, 11:50, 10:20 and 9:40.
TEST_F(VersionStoreTest, ThinsByTheInjectedClock) {
    VersionStore store(storeFolder(), options());
    const URL url = document("Day.velmora");
    const TimePoint day = TimePoint(std::chrono::days(20000));
    clock = day + 12h + 30min;
    for (const auto time :
         {9h + 10min, 9h + 40min, 10h + 20min, 11h + 50min, 12h + 10min, 12h + 20min}) {
        save(store, url, std::to_string(time.count()), day + time);
    }
    const auto minutes = [&] {
        std::vector<std::chrono::minutes> out;
        for (const auto& version : store.versions(url)) {
            out.push_back(std::chrono::duration_cast<std::chrono::minutes>(version.savedAt - day));
        }
        return out;
    };
    EXPECT_EQ(minutes(), (std::vector<std::chrono::minutes>{12h + 10min, 11h + 50min, 10h + 20min,
                                                            9h + 40min}));
    // Two days on, thinning leaves only the newest state of that day, 12:10.
    clock += 48h;
    store.thin();
    EXPECT_EQ(minutes(), std::vector<std::chrono::minutes>{12h + 10min});
    // Sixty more days on, that one version still stays.
    clock += 60 * 24h;
    store.thin();
    EXPECT_EQ(minutes(), std::vector<std::chrono::minutes>{12h + 10min});
}

// With a limit of 10, the versions aaaa, bbbb and AAAA reach 12 bytes, so the oldest across both
// documents, aaaa, goes and 8 remain.
TEST_F(VersionStoreTest, SizeLimitRemovesTheOldestOfAnyDocumentFirst) {
    VersionStore::Options o = options();
    o.sizeLimit = 10;
    VersionStore store(storeFolder(), o);
    const URL a = document("A.png");
    const URL b = document("B.png");
    save(store, a, "aaaa", clock - 50min);
    save(store, b, "bbbb", clock - 45min);
    save(store, a, "AAAA", clock - 40min);
    save(store, b, "BBBB", clock - 35min);
    save(store, a, "a", clock - 30min); // keeps "AAAA": 4 + 4 + 4 > 10
    EXPECT_EQ(texts(store.versions(a)), std::vector<std::string>{"AAAA"});
    EXPECT_EQ(texts(store.versions(b)), std::vector<std::string>{"bbbb"});
    EXPECT_LE(store.totalSize(), 10u);

    // A version alone over the limit stays until a newer one is kept.
    o.sizeLimit = 2;
    // On the same folder with a limit of 2, keeping "BBBB" (4 bytes) removes every older version
    // and leaves BBBB alone over the limit; the next save keeps "b" and drops BBBB.
    VersionStore tight(storeFolder(), o);
    save(tight, b, "b", clock - 20min);
    EXPECT_EQ(texts(tight.versions(b)), std::vector<std::string>{"BBBB"});
    EXPECT_TRUE(tight.versions(a).empty());
    save(tight, b, "bb", clock - 10min);
    EXPECT_EQ(texts(tight.versions(b)), std::vector<std::string>{"b"});
}

// Five states saved a minute apart, then "current", leave five versions that are damaged in four
// ways while the oldest, "whole", stays intact.
TEST_F(VersionStoreTest, DamagedVersionsAreListedWithTheirError) {
    VersionStore store(storeFolder(), options());
    const URL url = document("Damaged.tiff");
    int minute = 0;
    for (const std::string state : {"whole", "cut short", "rewritten", "folder", "dangling"}) {
        save(store, url, state, clock - 50min + std::chrono::minutes(++minute));
    }
    save(store, url, "current", clock - 1min);
    auto versions = store.versions(url); // newest first: dangling .. whole
    ASSERT_EQ(versions.size(), 5u);
    const fs::path dangling = versions[0].url.filePath();
    fs::remove(dangling);
    fs::create_symlink(scratch / "nowhere", dangling);
    fs::remove(versions[1].url.filePath());
    fs::create_directory(versions[1].url.filePath());
    // "REWRITTEN" has the nine bytes of "rewritten", so only the content differs.
    std::ofstream(versions[2].url.filePath(), std::ios::trunc) << "REWRITTEN"; // same size
    fs::resize_file(versions[3].url.filePath(), 3);
    // A stray file and overwritten "document" content in the version's folder must not change the
    // count of five listed.
    std::ofstream(dangling.parent_path() / "notes.txt") << "not a version";
    std::ofstream(dangling.parent_path() / "document", std::ios::trunc) << "garbage";

    versions = store.versions(url);
    ASSERT_EQ(versions.size(), 5u);
    for (const auto& version : versions) {
        const bool whole = &version == &versions.back();
        EXPECT_EQ(version.isDamaged, !whole) << version.url.path();
        EXPECT_EQ(version.error.empty(), whole) << version.error;
    }
    // Keeping versions goes on around the damage.
    save(store, url, "next", clock);
    EXPECT_EQ(contents(store.versions(url).front().url.filePath()), "current");
}

namespace {

// Runs `work` in a child process and kills it with SIGKILL once it writes a
// byte to the descriptor it is given and `beforeKill` has returned.
void killChildDuring(const std::function<void(int report)>& work,
                     const std::function<void()>& beforeKill) {
    // The child closes the read end, runs work and exits with 2 if it throws; the parent waits up
    // to 30 s for the report byte, calls beforeKill only if one came, then kills and reaps the
    // child before asserting, so no child outlives a failed test.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        try {
            work(pipeFds[1]);
        } catch (...) {
            ::_exit(2);
        }
        // Keeps the child alive after work so that it dies only by SIGKILL, which the final check
        // requires.
        for (;;) {
            ::pause();
        }
    }
    ::close(pipeFds[1]);
    pollfd ready{pipeFds[0], POLLIN, 0};
    const bool reported = ::poll(&ready, 1, 30'000) == 1 && (ready.revents & POLLIN) != 0;
    if (reported) {
        beforeKill();
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ASSERT_TRUE(reported) << "the child never reached the point to kill it at";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

void report(int fd) {
    const char byte = 1;
    if (::write(fd, &byte, 1) != 1) {
        ::_exit(3);
    }
}

// Searches the store's folders for any name starting with the temporary prefix; an iteration error
// ends the search and counts as none found.
bool hasUnfinishedCopy(const fs::path& store) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(store, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(VersionStoreFiles::temporaryPrefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(VersionStoreTest, KilledSaveLeavesTheFileAndItsVersionWhole) {
    enum class Kill { whileWriting, whileCopying, betweenLinkAndRename };
    struct Case {
        std::string name;
        Kill kill;
    };
    // 32 << 20 is 33,554,432 bytes, giving the whileCopying case a copy long enough that the
    // parent's polling may see its temporary file.
    const std::string previous(32 << 20, 'p');
    for (const Case& c :
         {Case{"save killed, version copied", Kill::whileWriting},
          Case{"killed while copying the version", Kill::whileCopying},
          Case{"killed between the link and the rename", Kill::betweenLinkAndRename}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = storeFolder() / c.name;
        VersionStore store(folder, options());
        const URL url = document(c.name + ".velmora");
        save(store, url, "older", clock - 20min);
        save(store, url, previous, clock - 10min);
        bool sawUnfinishedCopy = false;
        killChildDuring(
            [&](int reportFd) {
                // The child opens its own store on the same folder, as a second process would.
                VersionStore child(folder, options());
                const std::string next(previous.size(), 'n');
                // The commit hook calls beforeReplace on the temporary, reports, then waits, so
                // the kill lands after beforeReplace and before the rename; the expectations show
                // this leaves a temporary-prefixed name in the store.
                if (c.kill == Kill::betweenLinkAndRename) {
                    child.replaceFile(url, [&](const VersionStore::BeforeReplace& beforeReplace) {
                        AtomicFile file(url.filePath());
                        file.write(std::span(reinterpret_cast<const std::uint8_t*>(next.data()),
                                             next.size()));
                        file.commit([&](const fs::path& temporary) {
                            beforeReplace(temporary);
                            report(reportFd);
                            for (;;) {
                                ::pause();
                            }
                        });
                    });
                }
                // Reporting before keepVersion lets the kill land during or just after the copy of
                // the 32 MiB state.
                if (c.kill == Kill::whileCopying) {
                    report(reportFd);
                }
                // In whileWriting, keepVersion finishes first, then half the new content goes to a
                // separate .tmp file before the report, so the document itself is never touched.
                child.keepVersion(url);
                const fs::path temporary = url.filePath().string() + ".tmp";
                const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0 || ::write(fd, next.data(), next.size() / 2) <= 0) {
                    ::_exit(4);
                }
                report(reportFd);
            },
            [&] {
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                // Polls the folder for a temporary name until one is seen or 5 s pass;
                // whileWriting skips the poll.
                while (c.kill != Kill::whileWriting && !sawUnfinishedCopy &&
                       std::chrono::steady_clock::now() < deadline) {
                    sawUnfinishedCopy = hasUnfinishedCopy(folder);
                }
            });
        // In every case the document still holds the previous content and no listed version is
        // damaged.
        EXPECT_EQ(contents(url.filePath()), previous);
        const auto versions = store.versions(url);
        for (const auto& version : versions) {
            EXPECT_FALSE(version.isDamaged) << version.error;
        }
        const auto kept = texts(versions);
        if (c.kill == Kill::whileCopying) {
            // Killed mid-copy or just after: no new version, or a whole one.
            EXPECT_TRUE(kept == std::vector<std::string>{"older"} ||
                        kept == (std::vector<std::string>{previous, "older"}));
            store.thin();
            EXPECT_FALSE(hasUnfinishedCopy(folder));
            RecordProperty("sawUnfinishedCopy", sawUnfinishedCopy ? "yes" : "no");
        } else if (c.kill == Kill::betweenLinkAndRename) {
            // The file's second name is no version, and goes at the next thinning.
            EXPECT_TRUE(sawUnfinishedCopy);
            EXPECT_EQ(kept, std::vector<std::string>{"older"});
            store.thin();
            EXPECT_FALSE(hasUnfinishedCopy(folder));
            struct stat status {};
            ASSERT_EQ(::stat(url.filePath().c_str(), &status), 0);
            EXPECT_EQ(status.st_nlink, 1u);
        } else {
            // In whileWriting keepVersion completed before the kill, so previous is the newest
            // version.
            EXPECT_EQ(kept, (std::vector<std::string>{previous, "older"}));
        }
    }
}

// Another program removes the save's temporary file right before its rename:
// the save fails and leaves the document as it was, with no second name in
// the store and no version of it.
TEST_F(VersionStoreTest, ASaveWhoseRenameFailsLeavesNoLinkNorVersion) {
    VersionStore store(storeFolder(), options());
    const URL url = document("Failing.velmora");
    save(store, url, "one", clock - 20min);
    save(store, url, "two", clock - 10min);
    const std::string next = "three";
    EXPECT_THROW(
        store.replaceFile(url,
                          [&](const VersionStore::BeforeReplace& beforeReplace) {
                              AtomicFile file(url.filePath());
                              file.write(std::span(
                                  reinterpret_cast<const std::uint8_t*>(next.data()), next.size()));
                              file.commit([&](const fs::path& temporary) {
                                  beforeReplace(temporary);
                                  // Removing the temporary after beforeReplace makes the rename
                                  // fail; the expectations show replaceFile throws, the document
                                  // keeps one link and "two", and no temporary or version is left.
                                  fs::remove(temporary);
                              });
                          }),
        std::system_error);
    EXPECT_EQ(contents(url.filePath()), "two");
    struct stat status {};
    ASSERT_EQ(::stat(url.filePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_FALSE(hasUnfinishedCopy(storeFolder()));
    EXPECT_EQ(texts(store.versions(url)), std::vector<std::string>{"one"});
    // The failed save left no version, so this save keeps "two" as usual.
    save(store, url, "four", clock);
    EXPECT_EQ(texts(store.versions(url)), (std::vector<std::string>{"two", "one"}));
}

// Saves the three variables, runs each case and restores them: VELMORA_TEST set gives no folder,
// an absolute XDG_DATA_HOME is used, and a relative or unset one falls back to HOME's
// .local/share.
TEST(VersionStoreFolder, FollowsXDGAndStaysOutOfTheUsersDataUnderTest) {
    const std::vector<std::string> names = {"VELMORA_TEST", "XDG_DATA_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const auto& name : names) {
        const char* value = std::getenv(name.c_str());
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    const std::vector<std::pair<std::vector<const char*>, std::optional<fs::path>>> cases = {
        {{"1", "/data", "/home/artist"}, std::nullopt},
        {{nullptr, "/data", "/home/artist"}, "/data/velmora/Versions"},
        {{nullptr, "data", "/home/artist"}, "/home/artist/.local/share/velmora/Versions"},
        {{nullptr, nullptr, "/home/artist"}, "/home/artist/.local/share/velmora/Versions"},
    };
    const auto set = [&](std::size_t i, const char* value) {
        // A null value unsets the variable instead of setting it.
        value ? ::setenv(names[i].c_str(), value, 1) : ::unsetenv(names[i].c_str());
    };
    for (const auto& [values, folder] : cases) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            set(i, values[i]);
        }
        EXPECT_EQ(VersionStore::standardFolder(), folder) << (values[1] ? values[1] : "unset");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        set(i, saved[i] ? saved[i]->c_str() : nullptr);
    }
}
