// The dispatch of both interpreters, named once.
//
// An engine's loop is a function template on `THREADED` whose handlers are labelled blocks
// inside one switch.  The threaded build (where the compiler takes label addresses) ends every
// handler with its own indirect jump through a table of the labels, so that the host predicts
// the successor of each handler separately; the switch build, the portable one, ends every
// handler by going back to the switch.  Both builds are compiled from the same handler source;
// the VIRARI_SWITCH_DISPATCH option chooses which one the runner uses.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VIRARI_LABEL_VALUES 1
#else
#define VIRARI_LABEL_VALUES 0
#endif

#if defined(VIRARI_SWITCH_DISPATCH) || !VIRARI_LABEL_VALUES
#define VIRARI_THREADED_PRODUCT false
#else
#define VIRARI_THREADED_PRODUCT true
#endif

// A handler: the switch's case and the label of the threaded build, named alike.
#define VIRARI_HANDLER(name) \
    case name:               \
    name:

// Runs handler `index`: through `labels` in the threaded build, through the switch at the
// `dispatch` label (on `dispatch_index`) in the other.
#if VIRARI_LABEL_VALUES
#define VIRARI_DISPATCH(labels, index) \
    do {                               \
        if constexpr (THREADED) {      \
            goto* labels[index];       \
        } else {                       \
            dispatch_index = (index);  \
            goto dispatch;             \
        }                              \
    } while (0)
#else
#define VIRARI_DISPATCH(labels, index) \
    do {                               \
        dispatch_index = (index);      \
        goto dispatch;                 \
    } while (0)
#endif
