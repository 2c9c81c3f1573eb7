/*
 * Holds a flat, zeroed byte buffer of 4- or 8-byte reals with up to three dimension sizes. Create
 * shapes it and CreateFrom copies caller data in. AccessData and UnaccessData bracket raw access
 * with a counter that must balance. Init and Clear return it to the empty state whose Type is
 * VT_EMPTY.
 */
#include "GraphArray.h"

#include <cstring>

namespace battsim {

namespace {

unsigned ElementSize(VarType type)
{
    switch (type) {
    case VT_R4:
        return 4;
    case VT_R8:
        return 8;
    default:
        // Throwing here, before the buffer is touched, makes Create refuse other types with the
        // holder unchanged.
        throw CGraphArrayError("unsupported array element type");
    }
}

} // namespace

CGraphArray::CGraphArray(const float* data, int d1, int d2, int d3)
{
    Init();
    CreateFrom(VT_R4, data, d1, d2, d3);
}

void CGraphArray::Init()
{
    m_elementType = VT_EMPTY;
    m_dims.clear();
    m_data.clear();
    m_bOwnsArray = true;
    m_bHoldsArray = false;
    m_nLocks = 0;
}

void CGraphArray::Create(VarType elementType, int d1, int d2, int d3)
{
    std::vector<std::int32_t> dims;
    for (const int size : {d1, d2, d3}) {
        // Sizes after the first non-positive one are ignored, so (5, -1, 7) gives one dimension of
        // 5.
        if (size <= 0)
            break;
        dims.push_back(size);
    }
    if (dims.empty())
        throw CGraphArrayError("an array needs at least one dimension");
    std::size_t count = 1;
    for (const auto size : dims)
        count *= static_cast<std::size_t>(size);
    const unsigned elementSize = ElementSize(elementType);
    // For example, 10 × 3 VT_R8 elements give 240 zero bytes.
    m_data.assign(count * elementSize, std::byte{0});
    m_dims = std::move(dims);
    m_elementType = elementType;
    m_bOwnsArray = true;
    m_bHoldsArray = true;
}

void CGraphArray::CreateFrom(VarType elementType, const void* source, int d1, int d2, int d3)
{
    Create(elementType, d1, d2, d3);
    void* target = AccessData();
    // The source must hold at least element count × element size bytes.
    std::memcpy(target, source, static_cast<std::size_t>(GetElemSize()) * static_cast<std::size_t>(GetElementCount()));
    UnaccessData();
}

void CGraphArray::Clear()
{
    Init();
}

std::uint16_t CGraphArray::Type() const
{
    // For example, VT_R4 gives 0x2004.
    return m_bHoldsArray ? static_cast<std::uint16_t>(VT_ARRAY | m_elementType) : static_cast<std::uint16_t>(VT_EMPTY);
}

std::int32_t CGraphArray::GetDimSize(unsigned dimension) const
{
    if (dimension < 1 || dimension > m_dims.size())
        throw CGraphArrayError("array dimension out of range");
    return m_dims[dimension - 1];
}

std::int32_t CGraphArray::GetElementCount() const
{
    std::int32_t count = 1;
    // The product of the sizes. With no dimensions the loop is skipped and the count is 1.
    for (auto it = m_dims.rbegin(); it != m_dims.rend(); ++it)
        count *= *it;
    return count;
}

unsigned CGraphArray::GetElemSize() const
{
    if (!m_bHoldsArray)
        throw CGraphArrayError("the holder has no array");
    return ElementSize(m_elementType);
}

void* CGraphArray::AccessData()
{
    if (!m_bHoldsArray)
        throw CGraphArrayError("the holder has no array");
    ++m_nLocks;
    return m_data.data();
}

void CGraphArray::UnaccessData()
{
    // Each UnaccessData must match an earlier AccessData; an extra call throws.
    if (m_nLocks == 0)
        throw CGraphArrayError("array data was not accessed");
    --m_nLocks;
}

} // namespace battsim
