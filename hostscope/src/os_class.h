// The class OS: the operating-system version as texts, read once when the object is created.
#pragma once

#include <string>

#include "hostscope/classes.h"
#include "object.h"
#include "version_record.h"

namespace hostscope {

class OS final : public Object<OS, OSInterface, Dispatch, Unknown> {
  public:
    explicit OS(const VersionQuery& query = querySystemVersion);

    Result OSCSDVersion(char** text) override;
    Result OSPlatformID(char** text) override;
    Result OSBuildNumber(char** text) override;
    Result OSMinorRev(char** text) override;
    Result OSMajorRev(char** text) override;
    Result OSStringValue(char** text) override;

    Result idOfName(const char* name, DispatchId* id) override;
    Result invoke(DispatchId id, const Variant* arguments, std::uint32_t argumentCount,
                  Variant* result) override;

  private:
    void OSLoadVersionInfo(const VersionQuery& query);

    VersionRecord record_;
    std::string platformText_;
    std::string majorText_;
    std::string minorText_;
    std::string buildText_;
    std::string servicePackText_;
};

// A blank for zero and positive values, a minus sign otherwise, then the digits.
std::string numberText(std::int32_t value);

}  // namespace hostscope
