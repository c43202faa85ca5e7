/*
 * Checks that QtTranslations installs Qt's own Chinese catalogue, so the standard buttons of
 * message boxes read in Chinese, and that installing from a directory without it returns false and
 * leaves the buttons in English. The first test skips when the default directory lacks the
 * catalogue.
 */
#include "app/qt_translations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>

#include "tests/support/temporary_directory.h"
#include "tests/ui/support/qt_application.h"

namespace quorbel {
namespace {

using testing::QtTest;

class QtTranslationsTest : public QtTest {};

// Without its keyboard mnemonic: "是(&Y)" reads "是", "&Yes" reads "Yes".
QString buttonText(QMessageBox& box, QMessageBox::StandardButton button) {
    QAbstractButton* shown = box.button(button);
    // The pattern removes a bracketed mnemonic such as "(&Y)", then any remaining '&'; a box
    // without that button yields an empty string, which fails the comparison.
    return shown ? shown->text().remove(QRegularExpression("\\(&.\\)")).remove('&') : QString();
}

TEST_F(QtTranslationsTest, TheMessageBoxesOwnButtonsSpeakChinese) {
    const QString directory = QtTranslations::defaultDirectory();
    // Skipping instead of failing lets machines without the translation package pass.
    if (!QDir(directory).exists("qtbase_zh_CN.qm"))
        GTEST_SKIP() << "qtbase_zh_CN.qm is not in " << directory.toStdString() << " (qt6-translations-l10n)";
    QtTranslations translations;
    // install() with no argument reads the default directory checked above; the boxes are built
    // afterwards, with the catalogue already in place.
    ASSERT_TRUE(translations.install());
    QMessageBox question(QMessageBox::Question, "关闭", "你确定要关闭此程序吗?", QMessageBox::Yes | QMessageBox::No);
    QMessageBox notice(QMessageBox::Information, "配置", "保存完毕！", QMessageBox::Ok);
    EXPECT_EQ(buttonText(question, QMessageBox::Yes), QString("是"));
    EXPECT_EQ(buttonText(question, QMessageBox::No), QString("否"));
    EXPECT_EQ(buttonText(notice, QMessageBox::Ok), QString("确定"));
}

TEST_F(QtTranslationsTest, AMissingTranslationInstallsNothing) {
    const testing::TemporaryDirectory empty;
    QtTranslations translations;
    // The temporary directory holds no catalogue, so install returns false.
    EXPECT_FALSE(translations.install(QString::fromStdString(empty.path().string())));
    QMessageBox question(QMessageBox::Question, "关闭", "你确定要关闭此程序吗?", QMessageBox::Yes | QMessageBox::No);
    // "Yes" stays English, so the failed install changed no button text.
    EXPECT_EQ(buttonText(question, QMessageBox::Yes), QString("Yes"));
}

}  // namespace
}  // namespace quorbel
