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
        int colour;  // index into the Composer's colour table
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
    // at least minFillRun equal pixels become fills; shorter ones are copied,
    // in spans widened to whole blocks of copyColumns. Rows that repeat the
    // row above extend its rectangles.
    void analyse (const juce::Image& image, const std::vector<std::uint8_t>& owners, std::uint8_t owner,
                  juce::Rectangle<int> area, Piece& piece);

    // Forgets every colour; pieces analysed before must be analysed again.
    void reset();
    // Counts the colours of an image's short runs: analyse fills a short run
    // whose colour many share, such as the edges of shapes drawn alike.
    void countShortRuns (const juce::Image& image);

    // One composite: begin, add the pieces to show, paint.
    void begin();
    void add (const Piece& piece, int image);
    void paint (juce::Graphics& g, const std::array<const juce::Image*, imageCount>& images);

    // Chosen by instruction counts of the busy repaint: a fill costs about 4
    // instructions a pixel, a copy about 13 and each copied rectangle some
    // thousands more, so copies are made few and wide.
    static constexpr int minFillRun = 3;
    static constexpr int copyColumns = 24;
    static constexpr int commonShortRuns = 32;

private:
    int colourIndex (std::uint32_t rgb);

    std::vector<juce::Colour> colours;
    std::unordered_map<std::uint32_t, int> colourIndices;
    std::unordered_map<std::uint32_t, int> shortRuns;

    struct Span
    {
        int x0, x1, colour, rect;
    };
    std::vector<Span> previousRow, currentRow, runs;
    std::vector<std::pair<int, int>> copySpans;

    std::vector<juce::RectangleList<int>> fillBatches;
    std::array<std::vector<juce::Rectangle<int>>, imageCount> copyBatches;
};
}  // namespace frame_plan
