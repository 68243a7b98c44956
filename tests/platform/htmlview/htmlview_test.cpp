#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(DownloadNames, MediaAddressesByExtension) {
  EXPECT_TRUE(htmlview::isMediaUrl("http://127.0.0.1:8/play/1.mp4"));
  EXPECT_TRUE(htmlview::isMediaUrl("https://v.quavimo.test/music/1.M4A?x=1"));
  EXPECT_FALSE(htmlview::isMediaUrl("http://127.0.0.1:8/page.html"));
  EXPECT_FALSE(htmlview::isMediaUrl("file:///tmp/a.mp4"));
  EXPECT_FALSE(htmlview::isMediaUrl(""));
  EXPECT_EQ(htmlview::fileNameOfUrl("http://h/play/a%20b.mp4?q=1"), "a b.mp4");
}

TEST(DownloadNames, NewFilesNeverReplaceExistingOnes) {
  QTemporaryDir dir;
  std::string folder = dir.path().toStdString() + "/new/folder";
  std::string first, second;
  int fd1 = htmlview::createUniqueFile(folder, "clip.mp4", &first);
  ASSERT_GE(fd1, 0);
  ASSERT_EQ(::write(fd1, "old", 3), 3);
  ::close(fd1);
  int fd2 = htmlview::createUniqueFile(folder, "clip.mp4", &second);
  ASSERT_GE(fd2, 0);
  ::close(fd2);
  EXPECT_EQ(first, folder + "/clip.mp4");
  EXPECT_EQ(second, folder + "/clip (1).mp4");
  EXPECT_EQ(htmlview::uniquePathFor(folder, "clip.mp4"), folder + "/clip (2).mp4");
  // A link planted under the name is not followed either.
  ASSERT_EQ(::symlink("/etc/hostname", (folder + "/link.mp4").c_str()), 0);
  std::string third;
  int fd3 = htmlview::createUniqueFile(folder, "link.mp4", &third);
  ASSERT_GE(fd3, 0);
  ::close(fd3);
  EXPECT_EQ(third, folder + "/link (1).mp4");
  QFile old(QString::fromStdString(first));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("old"));
}

}  // namespace
