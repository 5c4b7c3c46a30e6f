#pragma once
// A stand-in editor made current for one test, with the module freshly loaded, serving the
// module's core linked into the test, and the call the editor makes to run a command.

#include <gtest/gtest.h>

#include "editor/score_changes.h"
#include "editor/serving_platform.h"
#include "editor/standin_editor.h"
#include "extension/entry_points.h"

namespace testsupport {

using standin::Platform;

// Puts the binding back as the module is when freshly loaded, and clears the look-up log.
inline void ForgetHostBinding() { standin::ServeCurrentEditor(); }

class EditorFixture : public ::testing::Test {
protected:
    explicit EditorFixture(standin::Score score = standin::SampleScore()) : editor(std::move(score)) {
        ForgetHostBinding();
        standin::SetCurrentEditor(&editor);
    }
    ~EditorFixture() override { standin::SetCurrentEditor(nullptr); }

    int16_t Invoke(int16_t index, const standin::Selection& selection) {
        return standin::RunCommand(&QuorlaExtensionInvoke, editor, index, selection);
    }

    void UseScore(standin::Score score) { editor.score = std::move(score); }

    standin::Editor editor;
};

}  // namespace testsupport
