/*
 * Each function gives Texts::Read two lambdas, one asking the library for a text's size and one
 * filling the buffer, so the message or endpoint is asked twice and must not change in between.
 */
#include "Texts.h"

namespace tesral_tool {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::TesralMessage;

std::string Texts::Type(const TesralMessage& message) {
    return Read([&] { return message.GetTypeSize(); }, [&](char* b) { message.GetType(b); });
}

std::string Texts::AppId(const TesralMessage& message) {
    return Read([&] { return message.GetAppIdSize(); }, [&](char* b) { message.GetAppId(b); });
}

// For a body of 3 bytes GetDataSize gives 4, and Read drops the NUL again.
std::string Texts::Data(const TesralMessage& message) {
    return Read([&] { return message.GetDataSize(); }, [&](char* b) { message.GetData(b); });
}

std::string Texts::Xml(const TesralMessage& message) {
    return Read([&] { return message.GetXmlSize(); }, [&](char* b) { message.ToXml(b); });
}

std::string Texts::Id(const EndPoint& endPoint) {
    return Read([&] { return endPoint.GetIdSize(); }, [&](char* b) { endPoint.GetId(b); });
}

std::string Texts::AppId(const EndPoint& endPoint) {
    return Read([&] { return endPoint.GetAppIdSize(); }, [&](char* b) { endPoint.GetAppId(b); });
}

}  // namespace tesral_tool
