// Which files of a folder a batch takes: exactly the formats the band
// writers write, by one table, so that a batch never skips a file the tool
// itself writes (a .dib was written and read, and a folder batch skipped it).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "image/band_io.h"
#include "request/batch_items.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

TEST(BatchItems, AFolderGivesEveryFileOfAFormatTheToolWritesAndNoOther) {
    test::TempDir dir;
    const struct {
        const char* name;
        bool format;  // a format the band writers write
        bool listed;  // and the batch takes it: not hidden
    } kFiles[] = {{"a.bmp", true, true},   {"b.DIB", true, true},  {"c.png", true, true},
                  {"d.tif", true, true},   {"e.TIFF", true, true}, {"f.jpg", false, false},
                  {"g.txt", false, false}, {"h", false, false},    {"i.Png", true, true},
                  {".j.bmp", true, false}, {"k.dib", true, true}};
    std::vector<std::string> expected;
    for (const auto& file : kFiles) {
        std::ofstream(dir.file(file.name)) << "x";
        // The folder's rule and the writers' rule are the same table.
        ImageKind kind = ImageKind::Other;
        EXPECT_EQ(LosslessKindOf(file.name, &kind), file.format) << file.name;
        if (file.format) {
            Fault fault;
            EXPECT_TRUE(BandWriterFor(dir.file(file.name).c_str(), &kind, &fault)) << file.name;
        }
        if (file.listed) {
            expected.push_back(dir.file(file.name));
        }
    }
    std::vector<std::string> listed;
    for (const BatchItem& item : CollectBatch({dir.path()}, false, "")) {
        listed.push_back(item.path);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace lumisign
