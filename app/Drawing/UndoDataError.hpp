// The error of an undo or redo step whose data could not be read back.
#pragma once

#include "foundation/ErrorDescription.hpp"

#include <stdexcept>
#include <string>

namespace velmora {

// An undo or redo step whose data could not be read back: it changed nothing,
// and the undo manager drops it with the steps that lead to it.
class UndoDataError : public std::runtime_error, public DescribedError {
public:
    UndoDataError(bool redoing, const std::string& detail)
        : std::runtime_error(std::string(redoing ? "The step could not be redone: "
                                                 : "The step could not be undone: ") +
                             detail),
          redoing_(redoing), detail_(detail) {}

    bool isRedo() const { return redoing_; }

    ErrorDescription errorDescription() const override {
        return {redoing_ ? "The step could not be redone." : "The step could not be undone.",
                "Its data in the undo history could not be read back (" + detail_ +
                    "). The document is as it was and can be saved; the steps " +
                    (redoing_ ? "after it can no longer be redone."
                              : "before it can no longer be undone.")};
    }

private:
    bool redoing_;
    std::string detail_;
};

} // namespace velmora
