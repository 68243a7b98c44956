#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>

#include "platform/htmlview/download.h"
#include "platform/htmlview/mfc.h"

namespace {

// ---- archive over memory files ----------------------------------------------------------------

TEST(Archive, ReadsLittleEndianWordsInPlaceAndThrowsAtTheEnd) {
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
  file.Write("abcd", 4);
  EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
  EXPECT_THROW(file.Write("e", 1), CFileException);
}

TEST(Archive, SharedFileGrowsAndHandsOverItsGlobalBlock) {
  CSharedFile file(GMEM_MOVEABLE | GMEM_DDESHARE, 16);
  {
    CArchive archive(&file, CArchive::store, 16);
    for (std::uint32_t i = 0; i < 10; ++i) archive << i;  // past several growth steps
    archive.Flush();
  }
  ASSERT_EQ(file.GetLength(), 40u);
  HGLOBAL block = file.Detach();
  ASSERT_NE(block, nullptr);
  GlobalUnlock(block);
  ASSERT_GE(GlobalSize(block), 40u);
  const auto* p = static_cast<const BYTE*>(GlobalLock(block));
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

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeName,
    ::testing::Values(NameCase{"123.mp4", "123.mp4"}, NameCase{"../../etc/passwd", "passwd"},
                      NameCase{"..\\..\\x.mp4", "x.mp4"}, NameCase{"..", "download"},
                      NameCase{"", "download"}, NameCase{".hidden", "hidden"},
                      NameCase{"a\nb:c?.mp4", "a_b_c_.mp4"}, NameCase{"视频 1.mp4", "视频 1.mp4"}));

TEST(DownloadNames, LongNamesKeepTheirExtension) {
  std::string name = htmlview::safeFileName(std::string(300, 'a') + ".mp4");
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
}

TEST(DownloadNames, AddressesGiveTheirLastSegment) {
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

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.url << " " << c.contentType << " " << c.disposition;
}

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, DecidesFileAndName) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(htmlview::isFileAnswer(c.contentType, c.disposition), c.file);
  if (!c.file) return;
  EXPECT_EQ(htmlview::answerFileName(c.url, c.contentType, c.disposition), c.savedAs);
}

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
  std::string folder = dir.path().toStdString() + "/new/folder";
  std::string part1, part2, part3;
  mode_t umaskBefore = ::umask(027);
  int fd1 = htmlview::createPartFile(folder, "clip.mp4", &part1);
  ::umask(umaskBefore);
  int fd2 = htmlview::createPartFile(folder, "clip.mp4", &part2);
  int fd3 = htmlview::createPartFile(folder, "../link.mp4", &part3);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  ASSERT_GE(fd3, 0);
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
  EXPECT_EQ(htmlview::moveIntoPlace(part3, folder, "link.mp4"), folder + "/link (1).mp4");
  char target[64] = {};
  ASSERT_GT(::readlink((folder + "/link.mp4").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/etc/hostname");

  EXPECT_EQ(htmlview::moveIntoPlace(part1, folder, "clip.mp4"), "");  // gone already
  QDir left(QString::fromStdString(folder));
  EXPECT_EQ(left.entryList(QDir::Files | QDir::System).size(), 5);  // no part file left
}

}  // namespace
