#include "App/Shell/MicrophonePanelModel.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace duvo {
namespace {

using test::item;

const QString microphoneView = QStringLiteral("qrc:/duvo/app/MicrophonePanelView.qml");
// One name for the one thing installed, as the password prompt names it.
const std::string install = "Install Duvo Microphone and Duvo Speaker? You\u2019ll need this Mac\u2019s password.";

// The wording follows the kind of request; without one it names "A Mac" and the microphone.
TEST(MicrophonePanelModel, WordingFollowsTheRequest) {
    using Request = MicrophonePanelModel::Request;
    struct Case {
        std::optional<Request> request;
        std::string question;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {Request{"Studio", true}, "\u2068Studio\u2069 wants to play this Mac\u2019s sound", install},
        {Request{"Studio", false}, "\u2068Studio\u2069 wants to use its microphone here", install},
        // A copy that cannot install says how to get one that can.
        {Request{"Studio", true, false}, "\u2068Studio\u2069 wants to play this Mac\u2019s sound",
         "Install Duvo from its package to add its sound devices."},
        // The viewer's own name cannot write the question.
        {Request{"Eve\n\u202Egnirts", false}, "\u2068Eve gnirts\u2069 wants to use its microphone here",
         install},
        {std::nullopt, "A Mac wants to use its microphone here", install},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(MicrophonePanelModel::question(row.request), row.question);
        EXPECT_EQ(MicrophonePanelModel::detail(row.request), row.detail);
    }
}

// Escape and "Not Now" answer no, "Install" yes; Return answers nothing.
TEST(MicrophonePanelView, ButtonsAndKeysAnswer) {
    MicrophonePanelModel model;
    std::vector<bool> answers;
    model.onAnswer = [&](bool install) { answers.push_back(install); };
    model.setRequest(MicrophonePanelModel::Request{"Studio", false});
    auto shown = test::show(microphoneView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    EXPECT_EQ(shown.window->width(), 360);
    test::click(item(shown.view, "installButton"));
    test::click(item(shown.view, "notNowButton"));
    test::press(*shown.window, Qt::Key_Return);
    test::press(*shown.window, Qt::Key_Escape);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

// Where this copy cannot install, the panel offers no "Install"; after a failed install it says
// why until "OK" dismisses it, answering nothing, and a new request replaces it.
TEST(MicrophonePanelView, NoInstallWhereItCannotWorkAndAFailureSaysWhy) {
    MicrophonePanelModel model;
    std::vector<bool> answers;
    model.onAnswer = [&](bool install) { answers.push_back(install); };
    model.setRequest(MicrophonePanelModel::Request{"Studio", true, false});
    auto shown = test::show(microphoneView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    const auto installShown = [&] {
        const auto found = test::items(shown.view, "installButton");
        return found.size() == 1 && found.front()->isVisible();
    };
    EXPECT_FALSE(installShown());
    test::click(item(shown.view, "notNowButton"));
    EXPECT_EQ(answers, (std::vector<bool>{false}));

    model.setRequest(std::nullopt);
    model.setFailure("Not authorized.");
    test::settle();
    EXPECT_TRUE(model.pending());
    EXPECT_FALSE(installShown());
    EXPECT_EQ(item(shown.view, "question")->property("text").toString().toStdString(),
              MicrophonePanelModel::failureQuestion);
    EXPECT_EQ(item(shown.view, "detail")->property("text").toString(), "Not authorized.");
    EXPECT_EQ(item(shown.view, "notNowButton")->property("title").toString(), "OK");
    model.setRequest(std::nullopt);  // the controller's request, long gone, leaves the failure shown
    EXPECT_TRUE(model.pending());
    test::click(item(shown.view, "notNowButton"));
    EXPECT_FALSE(model.pending());
    EXPECT_EQ(answers, (std::vector<bool>{false}));

    model.setFailure("Not authorized.");
    model.setRequest(MicrophonePanelModel::Request{"Bureau", false});
    test::settle();
    EXPECT_TRUE(installShown());
    EXPECT_EQ(item(shown.view, "notNowButton")->property("title").toString(), "Not Now");
}

// A long name wraps onto more lines instead of widening the panel.
TEST(MicrophonePanelView, LongNamesWrap) {
    MicrophonePanelModel model;
    model.setRequest(MicrophonePanelModel::Request{"Short", true});
    auto shown = test::show(microphoneView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
    const qreal oneLine = item(shown.view, "question")->height();
    model.setRequest(MicrophonePanelModel::Request{std::string(12, 'W') + " the very long name of somebody's Mac Studio", true});
    test::settle();
    EXPECT_EQ(shown.window->width(), 360);
    EXPECT_GT(item(shown.view, "question")->height(), oneLine * 1.5);
    EXPECT_LE(item(shown.view, "question")->width(), 360 - 36 - 52);
}

// The screenshot's sample never replaces or clears a real request, and its answer goes nowhere.
TEST(MicrophonePanelModel, SampleLeavesARealRequestAlone) {
    MicrophonePanelModel model;
    std::vector<bool> answers;
    model.onAnswer = [&](bool install) { answers.push_back(install); };

    EXPECT_TRUE(model.showSample());
    EXPECT_EQ(model.request()->viewer, "Sample Mac");
    model.answer(true);
    EXPECT_FALSE(model.pending());
    EXPECT_TRUE(answers.empty());

    const MicrophonePanelModel::Request real{"Studio", true};
    model.setRequest(real);
    EXPECT_FALSE(model.showSample());
    model.clearSample();
    EXPECT_EQ(model.request(), real);

    // A real request arriving while the sample shows replaces it and is kept.
    model.setRequest(std::nullopt);
    EXPECT_TRUE(model.showSample());
    model.setRequest(real);
    model.clearSample();
    EXPECT_EQ(model.request(), real);
    model.answer(false);
    EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace duvo
