/*
 * Checks the htmlview download code and the memory-file archive classes linked with it: reading
 * and writing little-endian words, turning suggested or served names into file names, deciding
 * whether a server's answer is a file, creating part files and moving them onto free names, and
 * running transfers against a Python page server started once per process. The renameat2, link and
 * rename defined here fail with whatever errno a FailingMoves scope has set, so the fallbacks of
 * moveIntoPlace can be driven case by case. Transfers are awaited through callbacks sharing a
 * mutex and condition variable, and each Transfers test waits in its tear-down until no download
 * runs. A last death test arms a static watcher whose destructor, run during static destruction,
 * sees whether an abandoned transfer still makes a file.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/htmlview/download.h"
#include "platform/htmlview/mfc.h"
#include "tests/support/child_process.h"
#include "tests/support/must_come.h"

// ---- file systems that cannot rename without replacing, nor link ------------------------------
// Defined in the test program, these stand before the C library's for the code linked into it;
// while an error is set they fail with it, as some network and FUSE file systems do.

namespace {
// Each holds the errno its call fails with, and zero lets the call through to the C library; they
// are atomic because transfer threads read them while the test thread sets them.
std::atomic<int> gRenameNoReplaceError{0}, gLinkError{0}, gRenameError{0};

template <typename Fn>
Fn realCall(const char* name) {
  // RTLD_NEXT finds the next definition of `name` after this program's, the C library's, so a
  // wrapper passes through instead of calling itself.
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

bool failsWith(const std::atomic<int>& error) {
  // errno is set before the check, so a wrapper returning -1 leaves the caller the errno it
  // expects; with zero it is cleared and the real call may set it.
  errno = error.load();
  return errno != 0;
}
}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) noexcept {
  // Fails only while its error is set; otherwise all arguments, flags included, go to the real
  // call.
  if (failsWith(gRenameNoReplaceError)) return -1;
  // Looked up once, on the first call that passes through; initialization of a function-local
  // static is thread-safe.
  static auto real = realCall<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
  // Same pattern: fails with gLinkError while it is nonzero, else forwards.
  if (failsWith(gLinkError)) return -1;
  static auto real = realCall<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  // Same pattern for plain rename, used by moveIntoPlace's last fallback.
  if (failsWith(gRenameError)) return -1;
  static auto real = realCall<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

namespace {

// Polls until `done` holds or the bound of a wait for something that must come has passed.
bool waitUntil(const std::function<bool()>& done) {
  // The deadline is fixed on entry, so the wait lasts at most kMustComeMs plus one 10 ms sleep and
  // one call of `done`.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kMustComeMs);
  // A `done` that already holds returns true without sleeping; false comes only once the deadline
  // has passed with `done` still false.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(10000);
  }
  return true;
}

// Sets the errors of the three calls for one scope.
struct FailingMoves {
  FailingMoves(int renameNoReplace, int link, int rename) {
    gRenameNoReplaceError = renameNoReplace;
    gLinkError = link;
    gRenameError = rename;
  }
  // Clearing all three in the destructor means that an ASSERT leaving the scope early still
  // restores pass-through for later tests.
  ~FailingMoves() { gRenameNoReplaceError = gLinkError = gRenameError = 0; }
};

// ---- archive over memory files ----------------------------------------------------------------

TEST(Archive, ReadsLittleEndianWordsInPlaceAndThrowsAtTheEnd) {
  // Bytes 0-3 read as 1 and bytes 4-7 (FE FF FF FF) as -2 in two's complement; the last two bytes
  // are too few for a third 32-bit word, so that read must throw.
  BYTE data[] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0};
  CMemFile file(data, sizeof data);
  CArchive archive(&file, CArchive::load, 4096);
  std::uint32_t a = 0;
  std::int32_t b = 0, c = 0;
  archive >> a >> b;
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, -2);
  EXPECT_THROW(archive >> c, CArchiveException);
}

TEST(Archive, AnAttachedBlockNeverGrows) {
  BYTE data[4] = {};
  CMemFile file(data, sizeof data);
  // A CMemFile built over caller memory writes into that array itself; four bytes fill it, so the
  // fifth must throw rather than reallocate.
  file.Write("abcd", 4);
  EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
  EXPECT_THROW(file.Write("e", 1), CFileException);
}

TEST(Archive, SharedFileGrowsAndHandsOverItsGlobalBlock) {
  CSharedFile file(GMEM_MOVEABLE | GMEM_DDESHARE, 16);
  {
    CArchive archive(&file, CArchive::store, 16);
    for (std::uint32_t i = 0; i < 10; ++i) archive << i;  // past several growth steps
    // Flush moves the buffered words into the file before its length is read; the archive itself
    // closes at the end of the block.
    archive.Flush();
  }
  // Ten 4-byte words: 10 × 4 = 40.
  ASSERT_EQ(file.GetLength(), 40u);
  // After Detach the caller owns the global block and must unlock and free it.
  HGLOBAL block = file.Detach();
  ASSERT_NE(block, nullptr);
  GlobalUnlock(block);
  ASSERT_GE(GlobalSize(block), 40u);
  const auto* p = static_cast<const BYTE*>(GlobalLock(block));
  // Word i sits at byte 4 × i, low byte first: p[36] is the low byte of 9, p[4] that of 1.
  EXPECT_EQ(p[36], 9);
  EXPECT_EQ(p[4], 1);
  GlobalFree(block);
}

// ---- download names ---------------------------------------------------------------------------

struct NameCase {
  const char* suggested;
  const char* safe;
};

class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, StaysInsideTheFolder) {
  EXPECT_EQ(htmlview::safeFileName(GetParam().suggested), GetParam().safe);
}

// Expected: only what follows the last slash or backslash is kept, a leading dot is dropped,
// newline, colon and question mark become underscores, an empty or ".." name becomes "download",
// and UTF-8 text passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeName,
    ::testing::Values(NameCase{"123.mp4", "123.mp4"}, NameCase{"../../etc/passwd", "passwd"},
                      NameCase{"..\\..\\x.mp4", "x.mp4"}, NameCase{"..", "download"},
                      NameCase{"", "download"}, NameCase{".hidden", "hidden"},
                      NameCase{"a\nb:c?.mp4", "a_b_c_.mp4"}, NameCase{"视频 1.mp4", "视频 1.mp4"}));

TEST(DownloadNames, LongNamesKeepTheirExtension) {
  // 300 'a' plus ".mp4" is 304 bytes; the result must fit in 200 yet still end in the extension,
  // so the cut falls in the stem.
  std::string name = htmlview::safeFileName(std::string(300, 'a') + ".mp4");
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
}

// Past 200 bytes an over-long extension is dropped and the rest cut: what is left ends neither on
// the dot before the dropped part nor on a space where the cut fell.
TEST(DownloadNames, ACutNameEndsOnNoDotOrSpace) {
  // The last dot starts a 250-byte extension, which is dropped; "clip." is left, and its trailing
  // dot goes too, giving "clip".
  EXPECT_EQ(htmlview::safeFileName("clip.." + std::string(250, 'x')), "clip");
  // 199 'a', a space and 100 'b' make 300 bytes; a cut at 200 would end on the space, so that is
  // removed as well.
  EXPECT_EQ(htmlview::safeFileName(std::string(199, 'a') + " " + std::string(100, 'b')),
            std::string(199, 'a'));
  // answerFileName applies the same cut to the disposition's name and then adds the extension for
  // video/mp4.
  EXPECT_EQ(
      htmlview::answerFileName("http://h/x", "video/mp4",
                               "attachment; filename=\"clip.." + std::string(250, 'x') + "\""),
      "clip.mp4");
}

TEST(DownloadNames, AddressesGiveTheirLastSegment) {
  // Escapes are decoded and the query dropped; a path ending in a slash has no last segment and
  // gives an empty name.
  EXPECT_EQ(htmlview::fileNameOfUrl("http://h/play/a%20b.mp4?q=1"), "a b.mp4");
  EXPECT_EQ(htmlview::fileNameOfUrl("http://h/play/?video_id=1"), "");
}

// ---- what a server's answer is ----------------------------------------------------------------

struct AnswerCase {
  const char* url;
  const char* contentType;
  const char* disposition;
  bool file;
  const char* savedAs;  // for a file
};

// Lets gtest show a failing case by its inputs instead of raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.url << " " << c.contentType << " " << c.disposition;
}

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, DecidesFileAndName) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(htmlview::isFileAnswer(c.contentType, c.disposition), c.file);
  // savedAs is checked only for answers judged to be files.
  if (!c.file) return;
  EXPECT_EQ(htmlview::answerFileName(c.url, c.contentType, c.disposition), c.savedAs);
}

// Expected: without a disposition name the stem comes from the last path segment, else a query
// value, else "download"; the content type's extension is added unless the stem has a matching one
// (a.M4V keeps its case, watch.php gains .webm). filename* is taken over filename and decoded in
// its charset; text/html and an empty type give no file, while "attachment" makes even JSON one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Answer,
    ::testing::Values(
        AnswerCase{"http://h/stream?mime_type=video_mp4", "video/mp4", "", true, "stream.mp4"},
        AnswerCase{"http://h/play/?video_id=v0200f&ratio=720p", "Video/MP4; codecs=x", "", true,
                   "v0200f.mp4"},
        AnswerCase{"https://h/", "video/mp4", "", true, "download.mp4"},
        AnswerCase{"http://h/play/123.mp4", "video/mp4", "", true, "123.mp4"},
        AnswerCase{"http://h/a.M4V", "video/mp4", "", true, "a.M4V"},
        AnswerCase{"http://h/watch.php?id=1", "video/webm", "", true, "watch.php.webm"},
        AnswerCase{"http://h/m", "audio/mpeg", "", true, "m.mp3"},
        AnswerCase{"http://h/blob", "application/octet-stream", "", true, "blob"},
        AnswerCase{"http://h/x", "text/plain", "attachment; filename=\"a \\\"b\\\".bin\"", true,
                   "a _b_.bin"},
        AnswerCase{"http://h/x", "video/mp4",
                   "attachment; filename=plain.mp4; filename*=UTF-8''%E8%A7%86.mp4", true,
                   "视.mp4"},
        AnswerCase{"http://h/x", "audio/mp4", "Attachment;filename*=iso-8859-1'en'caf%E9", true,
                   "café.m4a"},
        AnswerCase{"http://h/x", "video/mp4", "inline; filename=\"../../etc/passwd\"", true,
                   "passwd.mp4"},
        AnswerCase{"http://h/x.mp4", "text/html; charset=utf-8", "", false, ""},
        AnswerCase{"http://h/x", "", "", false, ""},
        AnswerCase{"http://h/x", "text/html", "inline; filename=x.html", false, ""},
        AnswerCase{"http://h/x", "application/json", "attachment", true, "x.json"}));

// ---- part files -------------------------------------------------------------------------------

std::string contents(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

TEST(PartFiles, MoveIntoPlaceNeverReplacingAnything) {
  QTemporaryDir dir;
  // Neither level of this folder exists yet, so createPartFile must make both.
  std::string folder = dir.path().toStdString() + "/new/folder";
  std::string part1, part2, part3;
  // The 027 umask applies only while the first part file is made; its mode must still come out
  // 0640 after the move below.
  mode_t umaskBefore = ::umask(027);
  int fd1 = htmlview::createPartFile(folder, "clip.mp4", &part1);
  ::umask(umaskBefore);
  int fd2 = htmlview::createPartFile(folder, "clip.mp4", &part2);
  // The "../" must not lead out of the folder: every part path is checked to start with folder +
  // "/" and end in ".part".
  int fd3 = htmlview::createPartFile(folder, "../link.mp4", &part3);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  ASSERT_GE(fd3, 0);
  // Two part files for one name must not collide.
  EXPECT_NE(part1, part2);
  for (const std::string& part : {part1, part2, part3}) {
    EXPECT_EQ(part.rfind(folder + "/", 0), 0u) << part;
    EXPECT_EQ(part.substr(part.size() - 5), ".part") << part;
  }
  ASSERT_EQ(::write(fd1, "one", 3), 3);
  ASSERT_EQ(::write(fd2, "two", 3), 3);
  ::close(fd1);
  ::close(fd2);
  ::close(fd3);

  // A file already at clip.mp4 sends the two moves to the next free names, "(1)" then "(2)", and
  // must keep its own contents.
  QFile old(QString::fromStdString(folder + "/clip.mp4"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  EXPECT_EQ(htmlview::moveIntoPlace(part1, folder, "clip.mp4"), folder + "/clip (1).mp4");
  EXPECT_EQ(htmlview::moveIntoPlace(part2, folder, "clip.mp4"), folder + "/clip (2).mp4");
  EXPECT_EQ(contents(folder + "/clip.mp4"), "old");
  EXPECT_EQ(contents(folder + "/clip (1).mp4"), "one");
  struct stat st;
  ASSERT_EQ(::stat((folder + "/clip (1).mp4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // as any new file under the user's umask
  EXPECT_EQ(contents(folder + "/clip (2).mp4"), "two");

  // A link planted under the name is neither followed nor replaced.
  ASSERT_EQ(::symlink("/etc/hostname", (folder + "/link.mp4").c_str()), 0);
  // link.mp4 is taken by the link, so the part goes to "link (1).mp4"; readlink then shows the
  // link still points where it did.
  EXPECT_EQ(htmlview::moveIntoPlace(part3, folder, "link.mp4"), folder + "/link (1).mp4");
  char target[64] = {};
  ASSERT_GT(::readlink((folder + "/link.mp4").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/etc/hostname");

  // part1 was moved already, so this move finds nothing and returns an empty path.
  EXPECT_EQ(htmlview::moveIntoPlace(part1, folder, "clip.mp4"), "");  // gone already
  QDir left(QString::fromStdString(folder));
  // The five are clip.mp4, its "(1)" and "(2)", link.mp4 and "link (1).mp4", so no .part file
  // remains.
  EXPECT_EQ(left.entryList(QDir::Files | QDir::System).size(), 5);  // no part file left
}

// Where renaming without replacing and linking both fail, a plain rename onto a free name still
// gives the file its name; when that fails too, the whole file stays as its part file.
struct MoveCase {
  const char* name;
  // The errno each wrapper fails with during the move; zero lets that call through.
  int renameNoReplace, link, rename;
  bool named;  // else kept as the part file
};

// Names the case in gtest's output.
void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class FailingMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(FailingMove, NeverLosesTheFile) {
  const MoveCase& c = GetParam();
  QTemporaryDir dir;
  std::string folder = dir.path().toStdString(), part;
  int fd = htmlview::createPartFile(folder, "clip.mp4", &part);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "whole", 5), 5);
  ::close(fd);
  QFile old(QString::fromStdString(folder + "/clip.mp4"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();

  std::string moved;
  // Stderr is captured so a kept part file can be checked to be reported once, with its path, and
  // a named one to report nothing.
  testing::internal::CaptureStderr();
  {
    FailingMoves failing(c.renameNoReplace, c.link, c.rename);
    moved = htmlview::moveIntoPlace(part, folder, "clip.mp4");
  }
  std::string said = testing::internal::GetCapturedStderr();
  // In every case the existing clip.mp4 keeps its contents.
  EXPECT_EQ(contents(folder + "/clip.mp4"), "old");
  if (c.named) {
    EXPECT_EQ(moved, folder + "/clip (1).mp4");
    EXPECT_EQ(contents(moved), "whole");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(part)));
    EXPECT_EQ(said, "");
  } else {
    EXPECT_EQ(moved, "");
    EXPECT_EQ(contents(part), "whole");
    EXPECT_NE(said.find(part), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

// In the first three cases only the plain rename works and must land on "clip (1).mp4"; in
// NothingWorks all three fail. The lambda gives each case its `name` field as its test name.
INSTANTIATE_TEST_SUITE_P(Cases, FailingMove,
                         ::testing::Values(MoveCase{"NoRenameFlagNoLinks", EINVAL, EPERM, 0, true},
                                           MoveCase{"NotSupported", ENOSYS, ENOSYS, 0, true},
                                           MoveCase{"Refused", EPERM, EXDEV, 0, true},
                                           MoveCase{"NothingWorks", EOPNOTSUPP, EPERM, EACCES,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartFiles, AFolderThatCannotBeMadeIsSaid) {
  QTemporaryDir dir;
  // A plain file where a folder is needed makes creating "downloads" below it fail.
  std::string blocker = dir.path().toStdString() + "/file";
  QFile f(QString::fromStdString(blocker));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  std::string part = "unchanged";
  testing::internal::CaptureStderr();
  EXPECT_EQ(htmlview::createPartFile(blocker + "/downloads", "clip.mp4", &part), -1);
  std::string said = testing::internal::GetCapturedStderr();
  // On failure the out-parameter must be left as it was.
  EXPECT_EQ(part, "unchanged");
  EXPECT_NE(said.find(blocker + "/downloads"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// ---- transfers against a loopback server ------------------------------------------------------

// The browser tests' page server, over a folder holding "clip.bin".
struct Served {
  std::string root;
  int port = 0;
  // The loopback address and the port the server printed.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

const std::string& clipBytes() {
  static const std::string bytes = [] {
    std::string b;
    // A fixed 100000-byte pattern that changes from byte to byte, made once, so a dropped,
    // reordered or altered byte shows in the comparison.
    for (int i = 0; i < 100000; ++i) b += static_cast<char>((i * 31 + i / 7) & 0xFF);
    return b;
  }();
  return bytes;
}

const Served& server() {
  // Made on first use and kept for the process: the folder and the child are function-local
  // statics.
  static const Served s = [] {
    Served made;
    // Static, so the folder outlives this lambda and is removed only at exit.
    static QTemporaryDir dir;
    made.root = dir.path().toStdString();
    QFile clip(dir.filePath(QStringLiteral("clip.bin")));
    if (clip.open(QIODevice::WriteOnly)) clip.write(clipBytes().data(), clipBytes().size());
    clip.close();
    // Its input stays open until this process ends, and so does the server.
    static testsupport::Child child =
        testsupport::startChild({"python3", PAGE_SERVER, made.root, made.root + "/requests.log"});
    // The server is expected to print "port=N" first; on a failed start or read the port stays 0,
    // which the tests' set-up turns into a failure.
    if (child.pid > 0 && child.fromChild &&
        std::fscanf(child.fromChild, "port=%d", &made.port) != 1)
      made.port = 0;
    return made;
  }();
  return s;
}

struct Outcome {
  bool answeredFile = false;
  bool finished = false, ok = false;
  std::string path;
};

// A download of `path` on the server into `folder`, waited for.
Outcome download(const std::string& path, const std::string& folder) {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Outcome outcome;
  };
  // Shared ownership lets a callback that comes after a timed-out wait still write into live
  // state.
  auto state = std::make_shared<State>();
  htmlview::DownloadCallbacks callbacks;
  callbacks.answered = [state](bool file) {
    std::lock_guard<std::mutex> lock(state->m);
    state->outcome.answeredFile = file;
    // A non-file answer ends the wait here; a file answer leaves done false, so the wait goes on
    // until finished is called.
    state->done = !file;
    state->cv.notify_all();
  };
  callbacks.finished = [state](bool ok, const std::string& saved) {
    std::lock_guard<std::mutex> lock(state->m);
    state->outcome.finished = true;
    state->outcome.ok = ok;
    state->outcome.path = saved;
    state->done = true;
    state->cv.notify_all();
  };
  htmlview::startDownload(server().url(path), "", "", folder, nullptr, std::move(callbacks));
  std::unique_lock<std::mutex> lock(state->m);
  // Waits at most kMustComeMs; a timeout is recorded as a failure naming the path, and the outcome
  // so far is still returned.
  EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::milliseconds(testsupport::kMustComeMs), [&] {
    return state->done;
  })) << path;
  return state->outcome;
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const QString& n : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
    names.push_back(n.toStdString());
  return names;
}

class Transfers : public ::testing::Test {
 protected:
  // Each transfer test needs the server; port 0 means it did not start.
  void SetUp() override { ASSERT_GT(server().port, 0) << "the page server did not start"; }
  void TearDown() override {
    // No transfer thread outlives its test.
    waitUntil([] { return htmlview::runningDownloads() == 0; });
  }
  QTemporaryDir dir;
  // A subfolder that does not exist yet, so a download must create it.
  std::string folder() const { return dir.path().toStdString() + "/saved"; }
};

TEST_F(Transfers, TenRedirectsAreFollowedAndTheEleventhRefused) {
  // Ten redirects end at /ten.mp4 with the escaped query file=clip.bin&type=video/mp4; the saved
  // name comes from that last path.
  Outcome ten =
      download("/redirect?hops=10&to=%2Ften.mp4%3Ffile%3Dclip.bin%26type%3Dvideo%2Fmp4", folder());
  ASSERT_TRUE(ten.ok);
  EXPECT_EQ(ten.path, folder() + "/ten.mp4");
  EXPECT_EQ(contents(ten.path), clipBytes());

  // One hop more: neither a file answer nor a finish may come, and only ten.mp4 may remain in the
  // folder.
  Outcome eleven = download(
      "/redirect?hops=11&to=%2Feleven.mp4%3Ffile%3Dclip.bin%26type%3Dvideo%2Fmp4", folder());
  EXPECT_FALSE(eleven.answeredFile);
  EXPECT_FALSE(eleven.finished);
  EXPECT_EQ(filesIn(folder()), std::vector<std::string>{"ten.mp4"});
}

TEST_F(Transfers, AWholeFileThatCannotTakeItsNameStaysAsItsPartFile) {
  // EXDEV, EPERM and EPERM make all three moves fail, so the finished transfer must stay under its
  // part name, which starts with "kept.mp4." and is reported on stderr.
  FailingMoves failing(EXDEV, EPERM, EPERM);
  testing::internal::CaptureStderr();
  Outcome o = download("/kept.mp4?file=clip.bin&type=video/mp4", folder());
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(o.answeredFile);
  EXPECT_FALSE(o.ok);
  std::vector<std::string> left = filesIn(folder());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("kept.mp4.", 0), 0u) << left[0];
  EXPECT_EQ(contents(folder() + "/" + left[0]), clipBytes());
  EXPECT_NE(said.find(left[0]), std::string::npos) << said;
}

// ---- the program's end while a transfer still runs --------------------------------------------

// Runs in the death-test child as the process ends: the held transfer goes on while static
// destruction runs (made first, this goes last), and the process ends with what it saw.
struct ExitWatch {
  // armed is set only in the death-test child, so in every other process this destructor does
  // nothing.
  std::atomic<bool> armed{false}, exiting{false};
  std::string folder;
  int events = -1;  // inotify on the download folder
  // Setting exiting releases the answered callback still holding the transfer; the transfer then
  // gets kMustComeMs to end. The status is 3 if a download still runs, 2 if inotify saw a file
  // created or moved into the folder, else 0; ::_exit skips the remaining destructors so that
  // status becomes the child's exit code.
  ~ExitWatch() {
    if (!armed) return;
    exiting = true;
    waitUntil([] { return htmlview::runningDownloads() == 0; });
    int status = htmlview::runningDownloads() > 0 ? 3 : 0;
    alignas(inotify_event) char buffer[4096];
    // The inotify descriptor is non-blocking, so with no queued event read returns -1 at once.
    if (::read(events, buffer, sizeof buffer) > 0) status = 2;  // a file was made in the folder
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::_exit(status);
  }
};
ExitWatch gExitWatch __attribute__((init_priority(101)));

TEST(TransferAtTheEnd, AnAbandonedDownloadMakesNoFileAndOutlivesMain) {
  ASSERT_GT(server().port, 0) << "the page server did not start";
  // The threadsafe style runs the child in a freshly started copy of the test program instead of a
  // plain fork, as this process already has the server child and possibly transfer threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Child exit codes: 5 if no folder could be made, 4 if the zero-bound cancel said all downloads
  // ended or no file answer came, then 3 or 2 from the watcher; only 0 passes.
  EXPECT_EXIT(
      {
        char folder[] = "/tmp/htmlview-end-XXXXXX";
        if (!::mkdtemp(folder)) std::exit(5);
        gExitWatch.folder = folder;
        gExitWatch.events = ::inotify_init1(IN_NONBLOCK);
        ::inotify_add_watch(gExitWatch.events, folder, IN_CREATE | IN_MOVED_TO);
        gExitWatch.armed = true;
        std::atomic<bool> answered{false};
        htmlview::DownloadCallbacks callbacks;
        // The answer is known, and its transfer held until the process ends.
        callbacks.answered = [&answered](bool file) {
          // Only a file answer holds the transfer thread, here in the callback, until the
          // watcher's destructor sets exiting.
          if (!file) return;
          answered = true;
          // Bounded by kMustComeMs, so the thread is released even if exiting never comes.
          waitUntil([] { return gExitWatch.exiting.load(); });
        };
        htmlview::startDownload(server().url("/late.mp4?file=clip.bin&type=video/mp4"), "", "",
                                folder, nullptr, std::move(callbacks));
        waitUntil([&answered] { return answered.load(); });
        // The program's end, with a bound of nothing at all.
        bool ended = htmlview::cancelDownloadsAndWait(std::chrono::milliseconds(0));
        std::exit(ended || !answered ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
