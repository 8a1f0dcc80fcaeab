// One received event on its way to the host: the host's callback and context, and the record
// whose texts the launcher allocated. Until it is delivered the PendingEvent owns those texts
// and frees them if it is dropped (for instance when Terminate2 stops delivery); once
// delivered, the host owns them and releases them with FreeEventData. Move-only; built under
// the Launcher's lock and delivered on the delivery thread without it.
#ifndef ZARN_LAUNCHER_PENDINGEVENT_H
#define ZARN_LAUNCHER_PENDINGEVENT_H

#include "BoundaryTypes.h"

namespace zarn {
namespace launcher {

class PendingEvent {
public:
    // Takes over the record's texts, which must come from RecordText::Copy.
    PendingEvent(EventCallback_ callback, void* context, const EventData_& record);
    ~PendingEvent();
    PendingEvent(PendingEvent&& other) noexcept;
    PendingEvent& operator=(PendingEvent&& other) noexcept;
    PendingEvent(const PendingEvent&) = delete;
    PendingEvent& operator=(const PendingEvent&) = delete;

    // Calls callback(context, record) once. Nothing the callback throws gets past here: the
    // delivery thread has to keep going for the next event.
    void Deliver() noexcept;

    // Frees the texts of a record filled by RecordText::Copy and clears its pointers.
    static void ReleaseTexts(EventData_& record);

private:
    EventCallback_ m_callback;
    void* m_context;
    EventData_ m_record;
    bool m_owned;  // false once delivered or moved from
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_PENDINGEVENT_H
