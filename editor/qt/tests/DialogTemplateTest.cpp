/*
 * Builds templates from the test program's own resources into real widgets and checks what arrives
 * there. Template 9300 brings a layout and 9301 places its controls by geometry, so the two cover
 * both ways in which applyTemplate moves children. The failure cases check the error text and that
 * the target widget stays without the template's controls.
 */
#include "qtbridge/DialogTemplate.h"

#include "QtApp.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

namespace norvi::qt {
namespace {

using test::app;

// The test program's own table (qtbridge_tests.rsc) as the resource module.
os::ResourceModules ownResources() {
    return os::ResourceModules(os::Module(), os::Module::self());
}

TEST(DialogTemplateTest, LayoutTemplateBecomesTheWidgetsOwn) {
    app();
    const os::ResourceModules modules = ownResources();
    QDialog dialog;
    QString error;
    ASSERT_TRUE(applyTemplate(modules, 9300, &dialog, &error)) << error.toStdString();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Layout dialog"));
    EXPECT_EQ(dialog.size(), QSize(320, 120));
    ASSERT_NE(dialog.layout(), nullptr);

    auto* mute = control<QCheckBox>(&dialog, 1023);
    ASSERT_NE(mute, nullptr);
    // The dialog itself must be the parent: the form the template was loaded into is gone once
    // applyTemplate returns.
    EXPECT_EQ(mute->parentWidget(), &dialog);
    EXPECT_EQ(mute->text(), QStringLiteral("Mute"));
    // Nested inside a frame, still found by number.
    auto* volume = control<QSlider>(&dialog, 1003);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->orientation(), Qt::Horizontal);
    EXPECT_EQ(control(&dialog, 4242), nullptr);
    // The wrong kind of control gives null rather than a bad cast.
    EXPECT_EQ(control<QSlider>(&dialog, 1023), nullptr);

    dialog.show();
    EXPECT_TRUE(mute->isVisible());
    EXPECT_TRUE(volume->isVisible());
}

TEST(DialogTemplateTest, PlacedControlsKeepGeometryAndVisibility) {
    app();
    const os::ResourceModules modules = ownResources();
    QWidget widget;
    ASSERT_TRUE(applyTemplate(modules, 9301, &widget));
    EXPECT_EQ(widget.size(), QSize(200, 100));
    auto* ok = control<QPushButton>(&widget, 1);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->parentWidget(), &widget);
    EXPECT_EQ(ok->geometry(), QRect(110, 60, 80, 30));
    widget.show();
    // Visible only because applyTemplate undoes the hiding that comes with a change of parent.
    EXPECT_TRUE(ok->isVisible());
    auto* label = control<QLabel>(&widget, 2);
    ASSERT_NE(label, nullptr);
    // Hidden explicitly in the template, so showing the parent does not bring it up.
    EXPECT_FALSE(label->isVisible());
}

TEST(DialogTemplateTest, FailuresSayWhy) {
    app();
    const os::ResourceModules modules = ownResources();
    struct Case {
        std::uint32_t id;
        bool withLayout;
        const char* says;
    };
    // The last case uses a template that loads well elsewhere, so only the layout already on the
    // widget can make it fail.
    for (const Case& c : {Case{9399, false, "missing"}, Case{9302, false, "does not load"},
                          Case{9300, true, "already has a layout"}}) {
        QWidget widget;
        if (c.withLayout) {
            // The layout installs itself on the widget, which then owns it.
            new QVBoxLayout(&widget);
        }
        QString error;
        EXPECT_FALSE(applyTemplate(modules, c.id, &widget, &error)) << c.id;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << error.toStdString();
        // 1023 is a control of template 9300, so finding it would mean a refused template had been
        // moved in part.
        EXPECT_EQ(control(&widget, 1023), nullptr);
    }
    // Without a parent or an error string the call must still just return false.
    EXPECT_FALSE(applyTemplate(modules, 9300, nullptr));
}

TEST(DialogTemplateTest, TextsComeFromTheModules) {
    const os::ResourceModules modules = ownResources();
    EXPECT_EQ(text(modules, 15002), QStringLiteral("Bridge test title"));
    // An unknown number gives an empty text, not a failure.
    EXPECT_TRUE(text(modules, 4711).isEmpty());
}

} // namespace
} // namespace norvi::qt
