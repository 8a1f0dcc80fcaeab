// The request for the list of connected endpoints and its answer, which share one type. The
// answer carries the source endpoint (the receiving dispatcher's own) and the list; only SetData
// fills them. Internal: the dispatcher consumes every answer itself. A plain value object: it may
// be read from several threads at once but not changed while another thread reads it.
#ifndef TESRAL_GET_END_POINTS_MESSAGE_H
#define TESRAL_GET_END_POINTS_MESSAGE_H

#include <TesralMessageLib.h>

#include <cstdint>

namespace orvix {
namespace tesral {
namespace impl {

class GetEndPointsMessage : public api::TesralMessage {
public:
    static const char* const TYPE;  // "tesral.GetEndPoints"

    GetEndPointsMessage();
    GetEndPointsMessage(const GetEndPointsMessage& other);
    // Replaces the list and the source endpoint; type, scope and application id stay.
    GetEndPointsMessage& operator=(const GetEndPointsMessage& other);
    ~GetEndPointsMessage() override;

    GetEndPointsMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    uint64_t GetResultCount() const;
    // Assigns the listed endpoints to the first GetResultCount() entries of the caller's array.
    void GetResult(api::EndPoint* endPoints) const;
    api::EndPoint GetSourceEndPoint() const;

private:
    std::unique_ptr<api::EndPoint[]> m_result;  // null exactly when m_resultCount is 0
    api::EndPoint m_sourceEndPoint;
    uint64_t m_resultCount;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_GET_END_POINTS_MESSAGE_H
