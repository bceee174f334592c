// The class factory of one class of the component.
#pragma once

#include <new>

#include "object.h"

namespace hostscope {

template <class Class>
class Factory final : public Object<Factory<Class>, ClassFactory, Unknown> {
  public:
    Result createInstance(Unknown* outer, const Guid& iid, void** object) override {
        if (!object) return kInvalidArgument;
        *object = nullptr;
        if (outer) return kNoAggregation;
        try {
            Class* created = new Class();
            // The query's reference is the caller's; the creation reference goes, so a failed
            // query destroys the object again.
            const Result result = created->query(iid, object);
            created->release();
            return result;
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
    }

    Result lockServer(bool lock) override {
        if (lock) {
            module::lock();
            return kOk;
        }
        return module::unlock() ? kOk : kInvalidArgument;
    }
};

}  // namespace hostscope
