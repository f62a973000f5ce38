#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Puts areas of opaque cached images on screen as cheaply as the software
// renderer allows. Copying an image costs several times more per pixel than
// a solid fill, and most of a cached frame is flat colour, so each area is
// split once into rectangles of one colour (filled) and the rest (copied).
// The pixels come out exactly as they are in the image.
namespace frame_plan
{
// One area of one image, as fills and copies.
struct Piece
{
    struct Fill
    {
        int colour; // index into the Composer's colour table
        juce::Rectangle<int> area;
    };

    std::vector<Fill> fills;
    std::vector<juce::Rectangle<int>> copies;
};

class Composer
{
public:
    static constexpr int imageCount = 2;

    // Splits the pixels of an RGB image that lie in `area` and whose byte in
    // `owners` (one per pixel, rows of the image's width) is `owner`. Runs of
    // at least minFillRun equal pixels become fills; rows that repeat the row
    // above extend its rectangles.
    void analyse (const juce::Image& image, const std::vector<std::uint8_t>& owners, std::uint8_t owner,
                  juce::Rectangle<int> area, Piece& piece);

    // Forgets every colour; pieces analysed before must be analysed again.
    void reset();

    // One composite: begin, add the pieces to show, paint.
    void begin();
    void add (const Piece& piece, int image);
    void paint (juce::Graphics& g, const std::array<const juce::Image*, imageCount>& images);

    static constexpr int minFillRun = 8;

private:
    int colourIndex (std::uint32_t rgb);

    std::vector<juce::Colour> colours;
    std::unordered_map<std::uint32_t, int> colourIndices;

    struct Span
    {
        int x0, x1, colour, rect;
    };
    std::vector<Span> previousRow, currentRow;

    std::vector<juce::RectangleList<int>> fillBatches;
    std::array<std::vector<juce::Rectangle<int>>, imageCount> copyBatches;
    juce::Path copyPath;
    juce::RectangleList<int> copyList;
};
} // namespace frame_plan
