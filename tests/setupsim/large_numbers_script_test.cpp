// Platform numbers at the top of their ranges through `setupsim run`: every
// digit shown, none negative, on the pages a user reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script_session.h"

namespace {

using setupsim_test::ExportedText;
using setupsim_test::LastExport;
using setupsim_test::RunPatchedScript;

bool Shows(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(LargeNumbersScript, UnsignedPartsSpeedsAndSizesPrintWhole) {
  // 195,312,500,000 sectors of 512 bytes: 100,000 GB. The memory array and
  // the first device span 2^52 bytes: 2^32 MB, past 32 bits.
  const std::string out = RunPatchedScript(
      "boot\nshow main chipset\nexport\n",
      R"({"me_firmware": {"version": [2147483648, 4294967295, 0, 7]},
          "cpu_info": {"speed": 2147483648},
          "sata": {"drives": [{"port": 0, "model": "Vast Disk", "sectors": 195312500000}]},
          "data_hub": {"records": [
            {"type": 4, "start": 0, "end": "0xFFFFFFFFFFFFF"},
            {"type": 5, "sub_instance": 1, "start": 0, "end": "0xFFFFFFFFFFFFF", "row_position": 1}]}})");
  const nlohmann::json doc = LastExport(out);
  for (int form_class : {1, 2, 4, 8, 16, 32})
    EXPECT_EQ(ExportedText(doc, form_class, 713), "2147483648.4294967295.0.7") << "class " << form_class;
  EXPECT_EQ(ExportedText(doc, 1, 897), "2147483648 MHz");
  EXPECT_EQ(ExportedText(doc, 2, 897), "2147483648 MHz");
  EXPECT_EQ(ExportedText(doc, 1, 1458), "= 2147483.648 GHz");
  EXPECT_EQ(ExportedText(doc, 1, 1227), "= 100000 GB HDD");
  EXPECT_EQ(ExportedText(doc, 4, 652), "Vast Disk      (100000.0GB)");
  EXPECT_EQ(ExportedText(doc, 1, 82), "= 4294967296 MB");
  EXPECT_EQ(ExportedText(doc, 1, 1474), "= 4294967296 MB");
  EXPECT_TRUE(Shows(out, "= 100000 GB HDD")) << out;
  EXPECT_TRUE(Shows(out, "2147483648.4294967295.0.7")) << out;
}

}  // namespace
