// The window commands of a document window on FakeShell: reading and
// replacing its Document, opening an empty window, and closing, whose steps
// are observed through recording close hooks and the per-window managers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "desktop/documents/open_workspace.hpp"
#include "documents_fixture.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"

namespace arborix::documents {
namespace window_commands_test {

using testing::DocumentsTest;

class WindowCommandsTest : public DocumentsTest {
  protected:
    void SetUp() override {
        DocumentsTest::SetUp();
        states_.add<modelling::ModelManager>(std::string(modelling::model_manager_key), models_);
        states_.add<data_io::DataIOManager>(std::string(data_io::data_io_manager_key), data_io_);
        // Each hook notes what it saw of the window at its moment.
        ShellPlatform::CloseHooks hooks;
        hooks.stop_runs = [this](std::string_view label) { note("runs", label); };
        hooks.save_geometry = [this](std::string_view label) { note("geometry", label); };
        hooks.destroy_auxiliary_windows = [this](std::string_view label) { note("auxiliary", label); };
        hooks.window_closed = [this](std::string_view label) { note("quit", label); };
        platform_.set_close_hooks(std::move(hooks));
    }

    void note(std::string_view step, std::string_view label) {
        const bool has_document = manager_->get_document(label).value().has_value();
        const bool has_model = models_->get_model_code(label).value() != "";
        steps_.push_back(std::string(step) + " " + std::string(label) + (has_document ? " document" : "") +
                         (has_model ? " model" : "") + (shell_.has_window(label) ? " window" : ""));
    }

    // A document window with a Document, a model text and a data input.
    std::string busy_window() {
        const auto label = create_document_window(platform_, *manager_);
        EXPECT_TRUE(label.has_value());
        EXPECT_TRUE(models_->set_model_code(*label, "indepvar(t, d)"));
        EXPECT_TRUE(data_io_->add_input(*label, workspace::InputType::TextFile));
        return *label;
    }

    std::shared_ptr<modelling::ModelManager> models_ =
        std::make_shared<modelling::ModelManager>([](std::string_view) {});
    std::shared_ptr<data_io::DataIOManager> data_io_ = std::make_shared<data_io::DataIOManager>();
    std::vector<std::string> steps_;
};

TEST_F(WindowCommandsTest, TheFirstWindowsDocumentIsUntitledAndNewDocumentsReplaceIt) {
    const Json first = answer("main", "get_document");
    EXPECT_EQ(first["title"], "Untitled");
    EXPECT_EQ(first["is_modified"], false);
    EXPECT_TRUE(first["file_path"].is_null());
    EXPECT_EQ(first["content"], Json::object());

    const Json one = answer("main", "create_new_document");
    const Json two = answer("main", "create_new_document");
    EXPECT_EQ(two["title"], "Untitled");
    EXPECT_EQ(answer("main", "get_document"), two);
    EXPECT_EQ(one["title"], "Untitled");
    EXPECT_EQ(manager_->window_labels().value(), std::vector<std::string>{"main"});
    EXPECT_EQ(shell_.title("main").value(), "Arborix - Untitled");

    // A window that holds no Document answers null, not an error.
    ASSERT_TRUE(manager_->remove_document("main"));
    EXPECT_EQ(answer("main", "get_document"), Json());
}

TEST_F(WindowCommandsTest, ANewDocumentKeepsItsPlaceWhenTheTitleIsRefused) {
    EXPECT_EQ(answer("main", "set_document_modified", {{"modified", true}}), Json());
    shell_.fail("set_title", "no title today");
    EXPECT_EQ(invoke("main", "create_new_document").error(), "Failed to set window title: no title today");
    EXPECT_FALSE(document_of("main").is_modified);
}

TEST_F(WindowCommandsTest, ANewWindowHasAnUntitledDocument) {
    const Json label = answer("main", "create_new_window");
    ASSERT_TRUE(label.is_string());
    EXPECT_TRUE(label.get<std::string>().starts_with("document-"));
    EXPECT_TRUE(shell_.has_window(label.get<std::string>()));
    EXPECT_EQ(answer(label.get<std::string>(), "get_document")["title"], "Untitled");
    EXPECT_EQ(shell_.title(label.get<std::string>()).value(), "Arborix - Untitled");

    shell_.fail("create_window", "no room");
    EXPECT_EQ(invoke("main", "create_new_window").error(), "Failed to create window: no room");
}

// The window's runs end first, while all of its state is there; geometry
// while the Document exists and before the pop-ups go; the state is gone
// before the destruction is requested; the quit sequence hears after it.
TEST_F(WindowCommandsTest, ClosingRunsItsStepsInOrderAndLeavesNothingOfTheWindow) {
    for (const std::string_view command : {"close_document_window", "force_close_window"}) {
        SCOPED_TRACE(command);
        steps_.clear();
        const std::string label = busy_window();
        const Json closed = answer(label, command);
        EXPECT_EQ(closed, command == "close_document_window" ? Json(true) : Json());
        EXPECT_EQ(steps_, (std::vector<std::string>{"runs " + label + " document model window",
                                                    "geometry " + label + " document model window",
                                                    "auxiliary " + label + " document model window",
                                                    "quit " + label}));
        EXPECT_FALSE(shell_.has_window(label));
        EXPECT_EQ(answer(label, "get_document"), Json());
        EXPECT_EQ(models_->get_model_code(label).value(), "");
        EXPECT_TRUE(data_io_->get_inputs(label).value().empty());
    }
}

TEST_F(WindowCommandsTest, AWindowWithoutADocumentCloses) {
    ASSERT_TRUE(manager_->remove_document("main"));
    EXPECT_EQ(answer("main", "close_document_window"), Json(true));
    EXPECT_FALSE(shell_.has_window("main"));
}

TEST_F(WindowCommandsTest, ARefusedDestroyRemovesTheStateButDoesNotAdvanceTheQuit) {
    const std::string label = busy_window();
    shell_.fail("destroy", "x");
    EXPECT_EQ(invoke(label, "close_document_window").error(), "Failed to destroy window: x");
    EXPECT_EQ(steps_, (std::vector<std::string>{"runs " + label + " document model window",
                                                "geometry " + label + " document model window",
                                                "auxiliary " + label + " document model window"}));
    EXPECT_TRUE(shell_.has_window(label));
    EXPECT_EQ(answer(label, "get_document"), Json());
    EXPECT_EQ(models_->get_model_code(label).value(), "");
    EXPECT_TRUE(data_io_->get_inputs(label).value().empty());
}

// A run that ends after its window closed: its events go nowhere without an
// error, and its final model does not bring the window's state back.
TEST_F(WindowCommandsTest, ARunOutlivingItsWindowRecreatesNothing) {
    const std::string label = busy_window();
    const auto port = platform_.window_event_port(label);
    EXPECT_EQ(answer(label, "force_close_window"), Json());
    port->send("simulation-progress", Json{{"progress", 1.0}});
    EXPECT_EQ(models_->store_model(label, model::Model("Finished run")).value(), false);
    EXPECT_EQ(models_->get_model_code(label).value(), "");
    EXPECT_EQ(answer(label, "get_document"), Json());
}

}  // namespace
}  // namespace arborix::documents
