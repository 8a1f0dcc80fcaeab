// TesralMessage: typed messages between the desktop applications of one product suite.
//
// A host obtains the one dispatcher of its process with ITesralMessageDispatcher::Create, gives
// it a listener for ordinary messages and one for error messages, and sends and receives the
// message classes declared here. Every text property follows one buffer convention: ask its size
// (length plus 1, or 1 when unset), allocate that many bytes, then read it into the buffer.
#ifndef TESRAL_MESSAGE_LIB_H
#define TESRAL_MESSAGE_LIB_H

#include <cstdint>
#include <memory>

#ifndef TESRAL_API
#define TESRAL_API __attribute__((visibility("default")))
#endif

namespace orvix {
namespace tesral {
namespace impl {
class TesralMessageCommon;
}  // namespace impl

namespace api {

// Scope of a message. Only host messages carry HOST; any other value reads as "SUITE".
enum MessageScope : int32_t { SUITE = 0, HOST = 1 };

// How a payload text is encoded. Only BASE64 payloads are decoded by the library.
enum EncodingFormat : int32_t { BASE64 = 0, LQF3_BASE64 = 1 };

// The address of one participant of the bus: an endpoint id and an application id, both owned
// texts. An endpoint whose two fields are "INVALID" stands for no endpoint. A plain value type:
// it may be read from several threads at once but not changed while another thread reads it.
class TESRAL_API EndPoint {
public:
    EndPoint();
    EndPoint(const EndPoint& other);
    virtual ~EndPoint();
    EndPoint& operator=(const EndPoint& other);

    uint64_t GetIdSize() const;
    void GetId(char* buffer) const;
    void SetId(const char* id);

    uint64_t GetAppIdSize() const;
    void GetAppId(char* buffer) const;
    void SetAppId(const char* appId);

    // The <endPoint> element, with its texts escaped.
    uint64_t GetXmlSize() const;
    void ToXml(char* buffer) const;

    // Reads one <endPoint> element; anything else gives an endpoint equal to INVALID_ENDPOINT.
    static EndPoint Create(const char* xml);

    bool operator==(const EndPoint& other) const;
    bool operator!=(const EndPoint& other) const;

    static const EndPoint INVALID_ENDPOINT;

private:
    std::unique_ptr<char[]> m_id;
    std::unique_ptr<char[]> m_appId;
};

// The abstract base of every message: a type string, a scope and the sender's application id,
// plus the <data> body that each class writes and reads. A message owns copies of all its
// texts; messages made by Clone or by MessageUtil belong to the caller and are deleted through
// this class. A message may be read from several threads at once but not changed meanwhile.
class TESRAL_API TesralMessage {
public:
    static const char* const TYPE_PREFIX;  // "tesral."

    TesralMessage();
    TesralMessage(const TesralMessage& other);
    TesralMessage& operator=(const TesralMessage&) = delete;
    virtual ~TesralMessage();

    virtual TesralMessage* Clone() const = 0;
    virtual void GetAppId(char* buffer) const;
    virtual uint64_t GetDataSize() const = 0;
    virtual void GetData(char* buffer) const = 0;
    virtual void SetData(const char* data) = 0;
    // The envelope <message> with type, scope, application id and body.
    virtual uint64_t GetXmlSize() const;
    virtual void ToXml(char* buffer) const;

    MessageScope GetScope() const;
    uint64_t GetTypeSize() const;
    void GetType(char* buffer) const;
    uint64_t GetAppIdSize() const;

protected:
    MessageScope m_scope;
    char* m_type;
    char* m_appId;

    friend class MessageUtil;
};

// An error reported by a participant: an error text and a fault, which is a whole <fault>
// element held as XML text. Only SetData and assignment fill it.
class TESRAL_API ErrorMessage : public TesralMessage {
public:
    static const char* const TYPE;  // "tesral.ErrorMessage"

    ErrorMessage();
    ErrorMessage(const ErrorMessage& other);
    ErrorMessage& operator=(const ErrorMessage& other);
    ~ErrorMessage() override;

    ErrorMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    uint64_t GetErrorSize() const;
    void GetError(char* buffer) const;
    uint64_t GetFaultSize() const;
    void GetFault(char* buffer) const;

private:
    std::unique_ptr<char[]> m_error;
    std::unique_ptr<char[]> m_fault;
};

// Asks whether an application, named by its target specifier, is installed; the answer comes
// back as a message of the same type with the result filled in.
class TESRAL_API IsAppInstalledMessage : public TesralMessage {
public:
    static const char* const TYPE;  // "tesral.IsAppInstalled"

    IsAppInstalledMessage();
    IsAppInstalledMessage(const IsAppInstalledMessage& other);
    IsAppInstalledMessage& operator=(const IsAppInstalledMessage& other);
    ~IsAppInstalledMessage() override;

    IsAppInstalledMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    void SetTargetSpecifier(const char* targetSpecifier);
    uint64_t GetTargetSpecifierSize() const;
    void GetTargetSpecifier(char* buffer) const;
    bool GetResult() const;

private:
    std::unique_ptr<char[]> m_targetSpecifier;
    bool m_result;
};

// Asks whether an application is running; behaves exactly like IsAppInstalledMessage.
class TESRAL_API IsAppRunningMessage : public TesralMessage {
public:
    static const char* const TYPE;  // "tesral.IsAppRunning"

    IsAppRunningMessage();
    IsAppRunningMessage(const IsAppRunningMessage& other);
    IsAppRunningMessage& operator=(const IsAppRunningMessage& other);
    ~IsAppRunningMessage() override;

    IsAppRunningMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    void SetTargetSpecifier(const char* targetSpecifier);
    uint64_t GetTargetSpecifierSize() const;
    void GetTargetSpecifier(char* buffer) const;
    bool GetResult() const;

private:
    std::unique_ptr<char[]> m_targetSpecifier;
    bool m_result;
};

// Asks where an application is installed; the answer's result is a path text.
class TESRAL_API GetAppPathMessage : public TesralMessage {
public:
    static const char* const TYPE;  // "tesral.GetAppPath"

    GetAppPathMessage();
    GetAppPathMessage(const GetAppPathMessage& other);
    GetAppPathMessage& operator=(const GetAppPathMessage& other);
    ~GetAppPathMessage() override;

    GetAppPathMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    void SetTargetSpecifier(const char* targetSpecifier);
    uint64_t GetTargetSpecifierSize() const;
    void GetTargetSpecifier(char* buffer) const;
    uint64_t GetResultSize() const;
    void GetResult(char* buffer) const;

private:
    std::unique_ptr<char[]> m_result;
    std::unique_ptr<char[]> m_targetSpecifier;
};

// Asks the bus to launch an application with a command line and a focus flag; the answer
// carries the result flag.
class TESRAL_API LaunchAppMessage : public TesralMessage {
public:
    static const char* const TYPE;  // "tesral.LaunchApp"

    LaunchAppMessage();
    LaunchAppMessage(const LaunchAppMessage& other);
    LaunchAppMessage& operator=(const LaunchAppMessage& other);
    ~LaunchAppMessage() override;

    LaunchAppMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    void SetTargetSpecifier(const char* targetSpecifier);
    uint64_t GetTargetSpecifierSize() const;
    void GetTargetSpecifier(char* buffer) const;
    void SetCmdLine(const char* cmdLine);
    uint64_t GetCmdLineSize() const;
    void GetCmdLine(char* buffer) const;
    void SetFocus(bool focus);
    bool GetFocus() const;
    bool GetResult() const;

private:
    std::unique_ptr<char[]> m_targetSpecifier;
    std::unique_ptr<char[]> m_cmdLine;
    bool m_focus;
    bool m_result;
};

// Asks the bus for its list of target specifiers; the answer's list is read by index.
class TESRAL_API GetTargetSpecifiersMessage : public TesralMessage {
public:
    static const char* const TYPE;  // "tesral.GetTargetSpecifiers"

    GetTargetSpecifiersMessage();
    GetTargetSpecifiersMessage(const GetTargetSpecifiersMessage& other);
    GetTargetSpecifiersMessage& operator=(const GetTargetSpecifiersMessage& other);
    ~GetTargetSpecifiersMessage() override;

    GetTargetSpecifiersMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    uint64_t GetResultCount() const;
    // 0 for an index at or beyond the count.
    uint64_t GetResultSize(uint64_t index) const;
    // Writes nothing for an index at or beyond the count.
    void GetResult(uint64_t index, char* buffer) const;

private:
    std::unique_ptr<std::unique_ptr<char[]>[]> m_result;  // m_resultCount texts, none null
    uint64_t m_resultCount;
};

// An application-defined payload under an application-defined type that begins with
// TYPE_PREFIX, scope HOST. The payload travels base64-encoded; GetPayloadSize() - 1 is the
// number of payload bytes. The Linux service library carries a <data> body of at most 64 MiB,
// so the largest payload that can be sent is about 47 MiB (49,642,000 bytes) before encoding;
// a larger one is refused and reported to the error listeners.
class TESRAL_API HostMessage : public TesralMessage {
public:
    static const char* const TYPE_PREFIX;  // "tesral.HostMessage."

    explicit HostMessage(const char* type);
    HostMessage(const HostMessage& other);
    HostMessage& operator=(const HostMessage& other);
    ~HostMessage() override;

    HostMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    // True when the message's type string begins with TYPE_PREFIX.
    static bool IsHostMessage(const TesralMessage& message);

    void SetPayload(const char* bytes, uint64_t length);
    void SetPayload(const char* text);
    uint64_t GetPayloadSize() const;
    void GetPayload(char* buffer) const;

private:
    std::unique_ptr<char[]> m_payload;
    EncodingFormat m_encoding;
};

// Like a host message, but with scope SUITE and addressing: one source endpoint and a list of
// destination endpoints. The service library acts on them: the message reaches only the listed
// destinations (every other participant when none is listed), a destination that is not on the
// bus is reported to the sender's error listeners once per send, and a source left unset (or
// empty, or the invalid endpoint) is filled in with the sender's own endpoint; a source naming
// another participant is refused.
class TESRAL_API SuiteMessage : public TesralMessage {
public:
    static const char* const TYPE_PREFIX;  // "tesral.SuiteMessage."

    explicit SuiteMessage(const char* type);
    SuiteMessage(const SuiteMessage& other);
    SuiteMessage& operator=(const SuiteMessage& other);
    ~SuiteMessage() override;

    SuiteMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    // True when the message's type string begins with TYPE_PREFIX.
    static bool IsSuiteMessage(const TesralMessage& message);

    void SetPayload(const char* bytes, uint64_t length);
    void SetPayload(const char* text);
    uint64_t GetPayloadSize() const;
    void GetPayload(char* buffer) const;

    void SetSource(const EndPoint& source);
    EndPoint GetSource() const;
    void SetDestinations(const EndPoint* destinations, uint64_t count);
    void SetDestination(const EndPoint& destination);
    uint64_t GetDestinationCount() const;
    // Assigns the destinations to the first GetDestinationCount() entries of the array.
    void GetDestinations(EndPoint* destinations) const;

private:
    std::unique_ptr<char[]> m_payload;
    EncodingFormat m_encoding;
    EndPoint m_source;
    std::unique_ptr<EndPoint[]> m_destinations;
    uint64_t m_destinationCount;
};

// Turns type strings and envelope texts back into message objects. The results are new heap
// objects owned by the caller. Stateless; any thread may call it.
//
// Every reader of the library (CreateMessage, EndPoint::Create, each SetData) applies the same
// rules to the text it is given:
// - a text nested deeper than MAX_XML_DEPTH elements, or holding more elements and attributes
//   together than MAX_XML_ELEMENTS plus one for every 16 bytes of the text, is refused like
//   text that is not XML, before it is parsed. Every body and envelope the library writes stays
//   within both, however many endpoints or destinations it lists. A fault holds what was read,
//   so it may not: in an envelope it sits one level deeper than in the body it came in, and
//   printed again a fault of more than 87,000 elements may get denser than it came;
// - a character reference to NUL ("&#0;", "&#x0;", and the empty "&#;" and "&#x;") reads as
//   U+FFFD, the replacement character (the bytes EF BF BD), wherever character references are
//   read; nothing else of the text changes, so no text is cut short and no part of a body lost;
// - reading needs at most 32 KiB of stack (measured: 21.3 KiB, thread start included, for a
//   text nested to MAX_XML_DEPTH) and at most 8 times the size of the text plus a constant of
//   memory.
class TESRAL_API MessageUtil {
public:
    static const uint64_t MAX_XML_DEPTH = 128;
    static const uint64_t MAX_XML_ELEMENTS = 65536;

    static void SetAppId(TesralMessage& message, const char* appId);
    static TesralMessage* CreateMessageByType(const char* type);
    static TesralMessage* CreateMessage(const char* xml);
};

// Implemented by the host to receive messages; the host owns it. The message belongs to the
// dispatcher and lives only until HandleMessage returns; Clone it to keep it.
//
// HandleMessage is called on the service library's delivery thread, never under a lock of the
// library, once per list entry. It may call the dispatcher: send, add or remove listeners (itself
// included; the change holds from the next delivery) and read the directory. It must not delete
// the dispatcher. An exception it throws is stopped by the dispatcher; the other listeners of the
// same delivery are still called.
class TESRAL_API ITesralMessageListener {
public:
    virtual void HandleMessage(TesralMessage& message) = 0;
    virtual ~ITesralMessageListener();
};

// The one dispatcher of the process, through which a host sends messages and receives them.
// Create returns the live dispatcher (its arguments are then ignored) or builds one; it returns
// null when the service library is not installed, and a later call may succeed. Delete the
// dispatcher through this interface; a later Create then builds a new one. The dispatcher owns
// nothing of the host's: listeners, sent messages and the refresh context stay the host's.
//
// Failures. A message or request that the service library refuses to send reaches the error
// listeners as an ErrorMessage made by the library (its error text names the type, the reason
// and the code), once while the same failure lasts, never inside Send: it comes from a thread
// of the library's own that runs only while such reports wait, and a listener there may call
// the dispatcher as on the delivery thread. That thread is not the delivery thread, so an
// error listener may run while a delivery runs: a host whose listeners share state guards it.
// A refresh whose request could not be sent ends at
// once without calling its callback. A request that was sent but could not reach the
// answering side comes back as an ErrorMessage too (from the Linux service library, with a
// negative fault code, its fault naming the request). TESRAL_LOG=warning or debug writes the
// library's diagnostics to stderr, each line starting with the program's name and pid (why
// Create returned null, among others); off, none, 0 or empty say nothing.
// TESRAL_SERVICE_MANAGER_LIBRARY, when set, is the path of the service library to load in place
// of the built-in one (ignored by set-user-id and set-group-id programs).
//
// The endpoint list that the bus pushes after the directory changed is stored like an answer,
// so the directory stays current without a refresh; every endpoint list that arrives is taken
// as an answer and ends a pending refresh. (The Linux service library drops a push that crossed
// this process's own request, so that a refresh never ends with a list older than its request.)
//
// Threads. Every operation may be called from any thread, also from inside HandleMessage or the
// refresh callback on the delivery thread; the dispatcher never holds its lock while it calls a
// listener, the refresh callback or the service library.
// - Create is serialised with destruction: threads that call it at once get the same dispatcher,
//   and a Create during a destruction waits for it to end (a listener of the dispatcher being
//   destroyed gets null).
// - Once RemoveMessageListener or RemoveErrorListener has returned on a thread that is not
//   delivering, the removed listener is not called again through that list (a call already
//   running finishes first), so the host may destroy it. Do not call them while holding a lock
//   that the listener's HandleMessage takes.
// - Deletion stops the service library's deliveries and waits for running ones. Do not delete
//   the dispatcher from inside HandleMessage or the refresh callback, nor while another thread
//   still uses it; the listeners are not called after the deletion has returned.
// - The refresh callback runs on the delivery thread once the answer is stored; it may call
//   RefreshEndPoints again.
// - The directory is read consistently by each call, but a count and the copy that follows it
//   are two calls: the copy writes one entry per match at the time of the copy. The host must
//   not let a refresh answer arrive between the two calls (for instance by reading them in the
//   refresh callback), or must size the array for a larger directory.
class TESRAL_API ITesralMessageDispatcher {
public:
    virtual ~ITesralMessageDispatcher();

    virtual void Send(const TesralMessage& message) const = 0;
    virtual void AddMessageListener(ITesralMessageListener* listener) = 0;
    virtual void RemoveMessageListener(ITesralMessageListener* listener) = 0;
    virtual void AddErrorListener(ITesralMessageListener* listener) = 0;
    virtual void RemoveErrorListener(ITesralMessageListener* listener) = 0;

    virtual void RefreshEndPoints(void (*callback)(void*), void* context) = 0;
    virtual bool IsRefreshPending() const = 0;
    virtual uint64_t GetEndPointsCount() const = 0;
    virtual void GetEndPoints(EndPoint* endPoints) const = 0;
    virtual EndPoint GetEndPointByIndex(uint64_t index) = 0;
    virtual uint64_t GetEndPointsByAppIdCount(const char* appId) const = 0;
    virtual void GetEndPointsByAppId(const char* appId, EndPoint* endPoints) const = 0;
    virtual uint64_t GetEndPointsBySpecifierCount(const char* targetSpecifier) const = 0;
    virtual void GetEndPointsBySpecifier(const char* targetSpecifier,
                                         EndPoint* endPoints) const = 0;
    virtual EndPoint GetSelfEndPoint() = 0;

    virtual void GetTargetSpecifiers() const = 0;
    virtual void LaunchApp(const char* targetSpecifier, bool focus, const char* cmdLine) const = 0;
    virtual void IsAppInstalled(const char* targetSpecifier) const = 0;
    virtual void IsAppRunning(const char* targetSpecifier) const = 0;
    virtual void GetAppPath(const char* targetSpecifier) const = 0;

    static ITesralMessageDispatcher* Create(const char* appId,
                                            ITesralMessageListener* messageListener,
                                            ITesralMessageListener* errorListener);
};

}  // namespace api
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_MESSAGE_LIB_H
