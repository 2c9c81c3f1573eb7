#pragma once

// The sample catalogue's entries for tests that run the real simulator;
// BATTSIM_SAMPLE_DIR is the folder the build lays the samples out in.
#include "ModelCatalog.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// Entry `index` of the sample catalogue, its model files named by their
// full paths. A test fails when the catalogue does not hold it.
inline battsim::CBatteryModel SampleModel(std::size_t index)
{
    const std::string sample = BATTSIM_SAMPLE_DIR;
    battsim::CModelCatalog catalog(sample + "/models.md");
    EXPECT_GT(catalog.GetCount(), index);
    if (catalog.GetCount() <= index)
        return {};
    battsim::CBatteryModel model = *catalog.GetAt(index);
    model.m_strModelFile = sample + "/" + model.m_strModelFile;
    model.m_strParamFile = sample + "/" + model.m_strParamFile;
    return model;
}
