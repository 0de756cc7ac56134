/*
 * Walks down from the root, one level per step, into the child object or array that contains the
 * offset, and spells the route taken as a path. The walk ends where no nested container covers the
 * offset.
 */
#include "qcf/qcfjson/navigation.h"

namespace qcfjson {
namespace {

bool isContainer(const node* n) { return n->Kind() == nodeKind::kObject || n->Kind() == nodeKind::kArray; }

}  // namespace


std::string navigation::ContextString(int byteOffset) const {
  std::string path;
  const node* current = root_.get();
  // The tree's depth is bounded by the parser, so this walk ends quickly.
  while (current != nullptr) {
    const node* next = nullptr;
    if (const objectVal* obj = asObject(current)) {
      for (const auto& attr : obj->Attrs) {
        if (isContainer(attr->Value.get()) && attr->Value->Range().ContainsOffset(byteOffset)) {
          path += '.';
          path += attr->Name;
          next = attr->Value.get();
          break;
        }
      }
    } else if (const arrayVal* arr = asArray(current)) {
      for (size_t i = 0; i < arr->Values.size(); ++i) {
        const node* elem = arr->Values[i].get();
        // Scalars are passed over, so an offset on the 2 in a.b[1] still reports a.b[1].
        if (isContainer(elem) && elem->Range().ContainsOffset(byteOffset)) {
          path += '[' + std::to_string(i) + ']';
          next = elem;
          break;
        }
      }
    }
    current = next;
  }
  // Only the first dot is dropped; under an array root the path starts with its bracket.
  if (!path.empty() && path[0] == '.') path.erase(0, 1);
  return path;
}

}  // namespace qcfjson
