/*
 * Checks how server descriptions turn into the text shown for them, one at a time through
 * displayName and as whole lists through transformedValue. Both tests build their input with the
 * same helper, which can leave a name or application out entirely. The list test builds on the
 * naming rules of the first and adds order, length and the inputs that give a null result.
 */
#include "source/ServerDescriptionValueTransformer.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

ServerDescription describe(const QVariant& name, const QVariant& app) {
  ServerDescription d{{SyphonServerDescriptionUUIDKey, QStringLiteral("id")}};
  // An invalid QVariant leaves the key out, while an empty string is stored, so the cases can tell
  // a missing value from an empty one.
  if (name.isValid()) d.insert(SyphonServerDescriptionNameKey, name);
  if (app.isValid()) d.insert(SyphonServerDescriptionAppNameKey, app);
  return d;
}

TEST(SourceTransformer, DisplayNames) {
  const struct {
    QVariant name, app;
    QString shown;
  } cases[] = {
      {"Main", "Player", "Main - Player"},
      {{}, "Player", "Player"},
      {"Main", {}, "Main"},
      {{}, {}, "Untitled Server"},
      {"", "", "Untitled Server"},
      {"Main", "", "Main"},
      {"", "Player", "Player"},
      // Text that looks like a format stays text.
      {"%1 %2", "App %1", "%1 %2 - App %1"},
      // A value that is not text counts as missing.
      {42, "Player", "Player"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerDescriptionValueTransformer::displayName(describe(c.name, c.app)), c.shown)
        << c.name.toString().toStdString() << " / " << c.app.toString().toStdString();
  }
}

TEST(SourceTransformer, ListsMapInOrderAndAnythingElseIsNull) {
  const ServerDescriptionValueTransformer transformer;
  EXPECT_FALSE(ServerDescriptionValueTransformer::allowsReverseTransformation());
  EXPECT_EQ(ServerDescriptionValueTransformer::transformedValueClass(), QMetaType::fromType<QString>());

  const ServerDescriptionList list = {describe("B", "X"), describe("A", {}), describe({}, {})};
  const QStringList expected = {"B - X", "A", "Untitled Server"};
  EXPECT_EQ(transformer.transformedValue(QVariant::fromValue(list)).toStringList(), expected);
  EXPECT_EQ(transformer.transformedValue(list), expected);

  QVariantList generic;
  for (const auto& d : list) generic << d;
  // The stray number still takes a row: four entries in, four strings out, so positions in the
  // result match those in the input.
  generic << QVariant(7);  // not a description
  EXPECT_EQ(transformer.transformedValue(QVariant(generic)).toStringList(),
            expected + QStringList{"Untitled Server"});
  EXPECT_TRUE(transformer.transformedValue(QVariant(QVariantList{})).toStringList().isEmpty());
  // An invalid QVariant also converts to an empty string list, so only this check tells an empty
  // result from a null one.
  EXPECT_TRUE(transformer.transformedValue(QVariant(QVariantList{})).isValid());

  EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());
  EXPECT_FALSE(transformer.transformedValue(QVariant(QStringLiteral("Main"))).isValid());
  EXPECT_FALSE(transformer.transformedValue(QVariant(list.first())).isValid());
}

}  // namespace
}  // namespace fw
