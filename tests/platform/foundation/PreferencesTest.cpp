#include "platform/foundation/Preferences.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace fw {
namespace {

TEST(Preferences, RegisteredDefaultsAnswerOnlyUnsetKeysAndAreNeverWritten) {
  test::TempDir dir;
  const QString file = dir.filePath("Framewell.conf");
  {
    Preferences prefs(file);
    prefs.registerDefaults({{"MirrorKey", true}, {"FramewellFirstRunVers", "1.0"}});
    EXPECT_TRUE(prefs.boolValue("MirrorKey"));
    EXPECT_EQ(prefs.stringValue("FramewellFirstRunVers"), "1.0");
    EXPECT_FALSE(prefs.hasStoredValue("MirrorKey"));
    EXPECT_FALSE(prefs.object("Unknown").isValid());

    prefs.setValue("MirrorKey", false);
    EXPECT_FALSE(prefs.boolValue("MirrorKey"));
    prefs.sync();
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray stored = f.readAll();
  EXPECT_TRUE(stored.contains("MirrorKey"));
  EXPECT_FALSE(stored.contains("FramewellFirstRunVers"));

  // A later launch reads the stored value back, as a boolean, over the registered default.
  Preferences again(file);
  again.registerDefaults({{"MirrorKey", true}});
  EXPECT_FALSE(again.boolValue("MirrorKey"));
}

TEST(Preferences, StandardStoreHonoursTheConfigurationFolder) {
  test::IsolatedEnvironment env;
  EXPECT_EQ(Preferences::standard().filePath(), env.configDir() + "/Framewell.conf");
}

}  // namespace
}  // namespace fw
