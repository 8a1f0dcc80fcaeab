// The one implementation of the two target queries, IsAppInstalledMessage and
// IsAppRunningMessage: the same message (a target specifier asked about, a result flag, the
// TargetQueryBody) under two types. The public header declares them as two unrelated classes
// with the same members, so they cannot share a base; each class's source expands this
// definition once, with its own name and type text.
#ifndef TESRAL_TARGET_QUERY_MESSAGE_H
#define TESRAL_TARGET_QUERY_MESSAGE_H

#include <TesralMessageLib.h>

#include "OwnedText.h"
#include "TargetQueryBody.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

// clang-format off
#define TESRAL_DEFINE_TARGET_QUERY_MESSAGE(Class, typeText)                                        \
    const char* const Class::TYPE = typeText;                                                      \
                                                                                                   \
    Class::Class() : m_result(false) {                                                             \
        impl::TesralMessageCommon::SetString(TYPE, &m_type);                                       \
    }                                                                                              \
                                                                                                   \
    Class::Class(const Class& other)                                                               \
        : TesralMessage(other),                                                                    \
          m_targetSpecifier(impl::TesralMessageCommon::CopyString(other.m_targetSpecifier.get())), \
          m_result(other.m_result) {}                                                              \
                                                                                                   \
    Class& Class::operator=(const Class& other) {                                                  \
        /* The copy is complete before the old text goes, so a failure changes nothing. */         \
        impl::TesralMessageCommon::SetString(other.m_targetSpecifier.get(), &m_targetSpecifier);   \
        m_result = other.m_result;                                                                 \
        return *this;                                                                              \
    }                                                                                              \
                                                                                                   \
    Class::~Class() = default;                                                                     \
                                                                                                   \
    Class* Class::Clone() const {                                                                  \
        return new Class(*this);                                                                   \
    }                                                                                              \
                                                                                                   \
    void Class::SetTargetSpecifier(const char* targetSpecifier) {                                  \
        impl::TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);                 \
    }                                                                                              \
                                                                                                   \
    uint64_t Class::GetTargetSpecifierSize() const {                                               \
        return impl::TesralMessageCommon::GetStringSize(m_targetSpecifier.get(), true);            \
    }                                                                                              \
                                                                                                   \
    void Class::GetTargetSpecifier(char* buffer) const {                                           \
        impl::TesralMessageCommon::GetString(buffer, m_targetSpecifier.get());                     \
    }                                                                                              \
                                                                                                   \
    bool Class::GetResult() const {                                                                \
        return m_result;                                                                           \
    }                                                                                              \
                                                                                                   \
    uint64_t Class::GetDataSize() const {                                                          \
        return impl::XmlSize([this](impl::XmlSink& sink) {                                         \
            impl::TargetQueryBody::Write(sink, m_targetSpecifier.get(), m_result);                 \
        });                                                                                        \
    }                                                                                              \
                                                                                                   \
    void Class::GetData(char* buffer) const {                                                      \
        impl::WriteXml(buffer, [this](impl::XmlSink& sink) {                                       \
            impl::TargetQueryBody::Write(sink, m_targetSpecifier.get(), m_result);                 \
        });                                                                                        \
    }                                                                                              \
                                                                                                   \
    void Class::SetData(const char* data) {                                                        \
        impl::OwnedText targetSpecifier;                                                           \
        bool result = false;                                                                       \
        if (impl::TargetQueryBody::Read(data, targetSpecifier, result)) {                          \
            targetSpecifier.SwapWith(m_targetSpecifier);                                           \
            m_result = result;                                                                     \
        }                                                                                          \
    }
// clang-format on

#endif  // TESRAL_TARGET_QUERY_MESSAGE_H
