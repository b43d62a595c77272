// Extraction into a destination with links planted in it, archives made by the writer at test
// time. A link on the way to an entry stops that entry with "Cannot create" (code 9) and the run
// goes on; a link at an entry's name is an existing file to the replace question: Yes replaces the
// link itself, No leaves it. Either way nothing outside the destination changes: no file written,
// created or deleted there, no time or attribute set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "run/error_reporter.h"
#include "ui/scripted/scripted_interaction.h"
#include "unit/link_fixture.h"

namespace yel {
namespace {

namespace fs = std::filesystem;
using testing::LinkFixture;
using testing::nativeName;
using testing::Planted;
using testing::ScratchFolder;
using Choice = Interaction::ReplaceChoice;

struct Entry {
  std::u16string name;  // "\" as separator, as archives store it
  std::string data;
  bool folder = false;
};

void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
  pack::ArchiveWriter writer{pack::WriterOptions{}};
  ASSERT_TRUE(writer.begin(path)) << writer.error();
  for (const Entry& e : entries) {
    pack::EntrySource source;
    source.archiveName = e.name;
    source.directory = e.folder;
    source.attributes = e.folder ? platform::attributeDirectory : platform::attributeArchive;
    source.size = e.data.size();
    source.modificationTime = TimeRecord{2021, 6, 15, 10, 20, 31, 0, 0, 0};
    size_t offset = 0;
    source.read = [&e, &offset](uint8_t* out, size_t n) -> int64_t {
      size_t step = std::min(n, e.data.size() - offset);
      std::memcpy(out, e.data.data() + offset, step);
      offset += step;
      return static_cast<int64_t>(step);
    };
    ASSERT_TRUE(writer.add(source)) << writer.error();
  }
  ASSERT_TRUE(writer.finish()) << writer.error();
}

class ExtractionLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.install();
    errorReporter().reset();
  }
  // Extracts the entries into the destination; the exit code of the run.
  int extract(const std::vector<Entry>& entries) {
    std::string archive = links.scratch.path("test.yel");
    writeArchive(archive, entries);
    extractAll(archive.c_str());
    return errorReporter().exitCode();
  }
  std::vector<std::string> errors() const { return ui.linesOf(ScriptedInteraction::Line::error); }
  std::string dest(const std::string& name) const { return links.scratch.path("dest/" + name); }

  LinkFixture links;
  ScriptedInteraction ui;
};

class LinkOnTheWayTest : public ExtractionLinksTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(LinkOnTheWayTest, EntriesBehindItCannotBeCreatedAndTheRunGoesOn) {
  if (!links.plantOrSkip(GetParam(), "link")) return;
  EXPECT_EQ(extract({{u"link\\sub", "", true}, {u"link\\x.txt", "data"}, {u"after.txt", "after"}}),
            exitCreateError);
  EXPECT_EQ(errors(), (std::vector<std::string>{"Cannot create folder " + nativeName("link/sub"),
                                                "Cannot create " + nativeName("link/x.txt")}));
  EXPECT_EQ(ui.questionsAsked, 0);
  EXPECT_TRUE(links.isLink("link"));
  EXPECT_EQ(ScratchFolder::readPath(dest("after.txt")), "after");
  links.expectOutsideUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Planted, LinkOnTheWayTest,
                         ::testing::Values(Planted::folderLink, Planted::danglingLink),
                         [](const auto& info) { return std::string(plantedName(info.param)); });

struct AtTheNameCase {
  Planted kind;
  bool folderEntry;  // the entry at the link's name is a folder (with a file in it), else a file
  Choice answer;
};

void PrintTo(const AtTheNameCase& c, std::ostream* os) {
  *os << plantedName(c.kind) << (c.folderEntry ? ", folder entry" : ", file entry")
      << (c.answer == Choice::yes ? ", Yes" : ", No");
}

std::string caseName(const ::testing::TestParamInfo<AtTheNameCase>& info) {
  const AtTheNameCase& c = info.param;
  return std::string(plantedName(c.kind)) + (c.folderEntry ? "UnderAFolderEntry" : "UnderAFileEntry") +
         (c.answer == Choice::yes ? "Yes" : "No");
}

class LinkAtTheNameTest : public ExtractionLinksTest,
                          public ::testing::WithParamInterface<AtTheNameCase> {
 protected:
  bool stillPlanted() const {
    return GetParam().kind == Planted::hardLink ? fs::hard_link_count(dest("name")) == 2
                                                : links.isLink("name");
  }
};

TEST_P(LinkAtTheNameTest, IsAskedAboutAndOnlyEverReplacedItself) {
  const AtTheNameCase& c = GetParam();
  if (!links.plantOrSkip(c.kind, "name")) return;
  ui.replaceChoices = {c.answer};
  std::vector<Entry> entries = {{u"name", "new"}};
  if (c.folderEntry) entries = {{u"name", "", true}, {u"name\\x.txt", "x"}};
  int code = extract(entries);
  EXPECT_EQ(ui.questionsAsked, 1);
  if (c.answer == Choice::yes) {
    EXPECT_EQ(code, exitSuccess);
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(links.isLink("name"));
    if (c.folderEntry) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest("name"))));
      EXPECT_EQ(ScratchFolder::readPath(dest("name/x.txt")), "x");
    } else {
      EXPECT_EQ(ScratchFolder::readPath(dest("name")), "new");
    }
  } else {
    EXPECT_TRUE(stillPlanted());
    if (c.folderEntry) {
      EXPECT_EQ(code, exitCreateError);
      EXPECT_EQ(errors(), (std::vector<std::string>{"Cannot create folder name",
                                                    "Cannot create " + nativeName("name/x.txt")}));
    } else {
      EXPECT_EQ(code, exitWarning);  // the only entry was kept: nothing extracted
    }
  }
  links.expectOutsideUnchanged();
}

std::vector<AtTheNameCase> atTheNameCases() {
  std::vector<AtTheNameCase> cases;
  for (Choice answer : {Choice::yes, Choice::no}) {
    for (Planted kind : {Planted::fileLink, Planted::danglingLink, Planted::folderLink, Planted::hardLink})
      cases.push_back({kind, false, answer});
    for (Planted kind : {Planted::fileLink, Planted::folderLink}) cases.push_back({kind, true, answer});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Planted, LinkAtTheNameTest, ::testing::ValuesIn(atTheNameCases()), caseName);

}  // namespace
}  // namespace yel
