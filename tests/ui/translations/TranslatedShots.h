#pragma once
// Pictures of the windows in one language, saved under
// <build>/screenshots/<language>/ for review, with the real translation
// tables of the build.
#include "core/LocalizedStrings.h"
#include "core/ResourcePaths.h"
#include "Screenshot.h"

#include <QDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace ttest {

// The languages shown: the longest texts, the one that needs the CJK font,
// and one written right to left.
inline auto Languages() { return ::testing::Values("de_DE", "zh_CN", "he_IL"); }
inline std::string LanguageName(const ::testing::TestParamInfo<const char*>& info)
{
    return QString::fromLatin1(info.param).remove('_').toStdString();
}

// Light, at ratio 1: the pictures are for reading the texts.
inline void SaveShot(QWidget& widget, const QString& language, const QString& name)
{
    const QString folder = vtest::screenshotDir() + "/" + language;
    QDir().mkpath(folder);
    EXPECT_TRUE(vtest::renderWidget(widget, false, 1).save(folder + "/" + name + ".png")) << name.toStdString();
}

class TranslatedTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ResourcePaths::SetRoot(QString()); // the build's own resources
        LocalizedStrings::Reload();
    }
    QString language() const { return QString::fromLatin1(GetParam()); }
    // The text shown is the table's, and not the English one.
    void expectTranslated(const QString& shown, QString (*constant)(const QString&))
    {
        EXPECT_EQ(shown, constant(language()));
        EXPECT_NE(shown, constant(QString())) << shown.toStdString();
    }
};

} // namespace ttest
