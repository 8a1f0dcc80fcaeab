/*
 * Stores a source endpoint and an array of listed endpoints with its count, and converts them
 * through EndPointListBody. SetData takes in a received body; a reader then asks for the count,
 * provides an array of that many entries and calls GetResult. Copying, assignment and SetData each
 * replace the array and its count as a pair, because the count is the only record of the array's
 * length.
 */
#include "GetEndPointsMessage.h"

#include <memory>
#include <utility>

#include "EndPointListBody.h"
#include "MessageTypes.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

using api::EndPoint;

const char* const GetEndPointsMessage::TYPE = GET_END_POINTS_TYPE;

GetEndPointsMessage::GetEndPointsMessage() : m_resultCount(0) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

GetEndPointsMessage::GetEndPointsMessage(const GetEndPointsMessage& other)
    : TesralMessage(other), m_sourceEndPoint(other.m_sourceEndPoint), m_resultCount(0) {
    TesralMessageCommon::SetEndPoints(other.m_result.get(), other.m_resultCount, &m_result);
    // The count follows the array that was really made: copying a list of three gives 3, while a
    // null array gives 0 whatever the other message says.
    m_resultCount = m_result != nullptr ? other.m_resultCount : 0;
}

GetEndPointsMessage& GetEndPointsMessage::operator=(const GetEndPointsMessage& other) {
    if (this != &other) {
        // A failure while copying happens before this message is touched. After the swaps the old
        // list sits in the copy and is released with it.
        GetEndPointsMessage copy(other);
        // The endpoint assignment is the only step that can fail; it goes first.
        m_sourceEndPoint = copy.m_sourceEndPoint;
        std::swap(m_result, copy.m_result);
        std::swap(m_resultCount, copy.m_resultCount);
    }
    return *this;
}

GetEndPointsMessage::~GetEndPointsMessage() = default;

// The new message has its own array, so it stays valid after this one is gone.
GetEndPointsMessage* GetEndPointsMessage::Clone() const {
    return new GetEndPointsMessage(*this);
}

uint64_t GetEndPointsMessage::GetResultCount() const {
    return m_resultCount;
}

void GetEndPointsMessage::GetResult(EndPoint* endPoints) const {
    TesralMessageCommon::GetEndPoints(endPoints, m_result.get(), m_resultCount);
}

EndPoint GetEndPointsMessage::GetSourceEndPoint() const {
    return m_sourceEndPoint;
}

uint64_t GetEndPointsMessage::GetDataSize() const {
    return XmlSize([this](XmlSink& sink) {
        EndPointListBody::Write(sink, m_sourceEndPoint, m_result.get(), m_resultCount);
    });
}

void GetEndPointsMessage::GetData(char* buffer) const {
    WriteXml(buffer, [this](XmlSink& sink) {
        EndPointListBody::Write(sink, m_sourceEndPoint, m_result.get(), m_resultCount);
    });
}

void GetEndPointsMessage::SetData(const char* data) {
    // Read fills these locals, so a body that is refused leaves the message as it was.
    EndPoint source;
    std::unique_ptr<EndPoint[]> listed;
    uint64_t count = 0;
    if (!EndPointListBody::Read(data, source, listed, count)) {
        return;
    }
    // The endpoint assignment is the only step that can fail; it goes first.
    m_sourceEndPoint = source;
    // Releases the old array; the count must change with it, since GetResult and the writers use
    // it as the array's length.
    m_result = std::move(listed);
    m_resultCount = count;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
