/*
 * Keeps one process-wide registry of CPU shader functions, keyed by name. Each add method wraps
 * its function in a FunctionBody of the matching type and passes it to add, which refuses a name
 * already taken. find and functionNames read the same map under the same mutex, so registering and
 * looking up may happen on different threads.
 */
#include "gpu/cpu/KernelLibrary.hpp"

#include "foundation/FatalError.hpp"
#include "gpu/cpu/FillKernel.hpp"

namespace velmora::cpu {

KernelLibrary& KernelLibrary::shared() {
    // Never deleted, so the registry can still be used by code that runs while static objects are
    // destroyed at exit.
    static KernelLibrary* library = new KernelLibrary();
    return *library;
}

KernelLibrary::KernelLibrary() {
    addKernel("fill", makeFillKernel());
}

void KernelLibrary::add(std::shared_ptr<const FunctionBody> body) {
    std::lock_guard lock(mutex_);
    // A second body under the same name fails this precondition instead of replacing the first.
    precondition(!functions_.contains(body->name), "Function registered twice");
    functions_.emplace(body->name, std::move(body));
}

void KernelLibrary::addKernel(std::string name, ComputeKernel kernel) {
    // Only run is required; domain, requiredConstants and runTogether may stay empty.
    precondition(static_cast<bool>(kernel.run), "Kernel without a body");
    auto body = std::make_shared<FunctionBody>();
    body->name = std::move(name);
    body->type = MTLFunctionType::kernel;
    body->kernel = std::move(kernel);
    add(std::move(body));
}

void KernelLibrary::addVertexFunction(std::string name, VertexFunction function,
                                      size_t varyingCount) {
    // A varyingCount above kMaxVaryings would not fit VertexOut's fixed varyings array.
    precondition(static_cast<bool>(function) && varyingCount <= kMaxVaryings,
                 "Invalid vertex function");
    auto body = std::make_shared<FunctionBody>();
    body->name = std::move(name);
    body->type = MTLFunctionType::vertex;
    body->vertex = std::move(function);
    body->varyingCount = varyingCount;
    add(std::move(body));
}

void KernelLibrary::addFragmentFunction(std::string name, FragmentFunction function,
                                        std::optional<FragmentFootprint> footprint,
                                        Fragment8Function fragment8) {
    precondition(static_cast<bool>(function), "Invalid fragment function");
    auto body = std::make_shared<FunctionBody>();
    body->name = std::move(name);
    body->type = MTLFunctionType::fragment;
    body->fragment = std::move(function);
    body->fragment8 = std::move(fragment8);
    body->footprint = footprint;
    add(std::move(body));
}

std::shared_ptr<const FunctionBody> KernelLibrary::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = functions_.find(name);
    // Returns null for an unknown name, so callers must check the result.
    return it == functions_.end() ? nullptr : it->second;
}

std::vector<std::string> KernelLibrary::functionNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    // The map is ordered, so the names come back sorted.
    for (const auto& [name, body] : functions_) {
        names.push_back(name);
    }
    return names;
}

} // namespace velmora::cpu
