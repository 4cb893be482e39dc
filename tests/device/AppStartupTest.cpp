/*
 * Checks the startup text and window helpers against a TempFolder: with no settings file the
 * title, card type and about text take default values, with a "vorlune.ini" written into the
 * folder they take them from its VERSION, CARD_TYPE and RELEASE_DATE sections.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/app/appStartup.h"
#include "src/device/kalvexCore.h"
#include "support/TempFolder.h"

namespace {

TEST(Startup, TitleAndCardTypeDefaultWithoutSettings) {
    TempFolder folder;
    EXPECT_EQ(MainWindowTitle(), "Kalvex 1.0");
    // Seeding CardType with a different value proves that ReadCardType overwrites it rather than
    // leaving it alone.
    CardType = "x";
    ReadCardType();
    EXPECT_EQ(CardType, "SAS");
    EXPECT_EQ(AboutText(), "TAVRIN: Windows Tolm Kalvex\nVersion: 1.0\nRelease Date:1.0");
}

TEST(Startup, SettingsFileGivesVersionCardTypeAndDate) {
    TempFolder folder;
    folder.Write("vorlune.ini",
                 "[VERSION]\r\nVERSION_NUM=2.3\r\n[CARD_TYPE]\r\nOption=Zorvat\r\n[RELEASE_DATE]\r\nDATE=2026-12-01\r\n");
    EXPECT_EQ(MainWindowTitle(), "Kalvex 2.3");
    ReadCardType();
    EXPECT_EQ(CardType, "Zorvat");
    EXPECT_EQ(AboutText(), "TAVRIN: Windows Tolm Kalvex\nVersion: 2.3\nRelease Date:2026-12-01");
    // CardType is global state, so the default value from the first test is put back for any later
    // test.
    CardType = "SAS";
}

TEST(Startup, WindowGeometry) {
    // The origin is kept and width and height are cut to nine tenths, truncated: 1280 gives 1152,
    // 994 gives 894 (from 894.6), 599 gives 539 (from 539.1).
    struct Case { int x, y, w, h; FrameGeometry g; } cases[] = {
        {0, 0, 1280, 994, {0, 0, 1152, 894}},
        {0, 30, 1280, 994, {0, 30, 1152, 894}},
        {10, 0, 799, 599, {10, 0, 719, 539}},
    };
    for (const Case& c : cases) {
        FrameGeometry g = MainWindowGeometry(c.x, c.y, c.w, c.h);
        EXPECT_EQ(g.x, c.g.x);
        EXPECT_EQ(g.y, c.g.y);
        EXPECT_EQ(g.width, c.g.width);
        EXPECT_EQ(g.height, c.g.height);
    }
}

}  // namespace
