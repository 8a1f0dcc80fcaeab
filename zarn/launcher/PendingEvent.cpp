/*
 * Hands one event to the host's callback and keeps a single flag for who must free its texts.
 * Construction sets the flag, a move passes it on, and delivery clears it, so the texts are either
 * freed here or left to the host.
 */
#include "PendingEvent.h"

#include "GuardedCall.h"
#include "RecordText.h"

namespace zarn {
namespace launcher {

PendingEvent::PendingEvent(EventCallback_ callback, void* context, const EventData_& record)
    : m_callback(callback), m_context(context), m_record(record), m_owned(true) {}

PendingEvent::~PendingEvent() {
    if (m_owned) {
        ReleaseTexts(m_record);
    }
}

PendingEvent::PendingEvent(PendingEvent&& other) noexcept
    : m_callback(other.m_callback),
      m_context(other.m_context),
      m_record(other.m_record),
      m_owned(other.m_owned) {
    other.m_owned = false;
}

PendingEvent& PendingEvent::operator=(PendingEvent&& other) noexcept {
    if (this != &other) {
        // The old texts have no other owner, so they go before their pointers are overwritten.
        if (m_owned) {
            ReleaseTexts(m_record);
        }
        m_callback = other.m_callback;
        m_context = other.m_context;
        m_record = other.m_record;
        m_owned = other.m_owned;
        other.m_owned = false;
    }
    return *this;
}

void PendingEvent::Deliver() noexcept {
    if (!m_owned) {
        return;
    }
    if (m_callback == nullptr) {
        return;  // the destructor frees the texts
    }
    // Given up before the call: the host may free the texts inside the callback, even through a
    // copy of the record, and the destructor must not free them again.
    m_owned = false;
    // The host's failure stays with the host; the next event must still arrive.
    GuardedCall([this] { m_callback(m_context, &m_record); }, [](int) {});
}

void PendingEvent::ReleaseTexts(EventData_& record) {
    RecordText::Release(record.type);
    RecordText::Release(record.appId);
    RecordText::Release(record.auxText1);
    RecordText::Release(record.data);
    RecordText::Release(record.auxText2);
}

}  // namespace launcher
}  // namespace zarn
