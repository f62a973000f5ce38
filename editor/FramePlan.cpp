#include "FramePlan.h"

namespace frame_plan
{
int Composer::colourIndex (std::uint32_t rgb)
{
    const auto [it, added] = colourIndices.try_emplace (rgb, (int) colours.size());

    if (added)
    {
        colours.push_back (juce::Colour (0xff000000u | rgb));
        fillBatches.emplace_back();
    }

    return it->second;
}

void Composer::reset()
{
    colours.clear();
    colourIndices.clear();
    fillBatches.clear();
}

void Composer::analyse (const juce::Image& image, const std::vector<std::uint8_t>& owners, std::uint8_t owner,
                        juce::Rectangle<int> area, Piece& piece)
{
    jassert (image.getFormat() == juce::Image::RGB);
    jassert (owners.size() == (size_t) (image.getWidth() * image.getHeight()));

    piece.fills.clear();
    piece.copies.clear();
    area = area.getIntersection (image.getBounds());

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const int left = area.getX(), right = area.getRight();
    previousRow.clear();

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* own = owners.data() + (size_t) (y * image.getWidth());
        const auto* line = reinterpret_cast<const juce::PixelRGB*> (data.getLinePointer (y));
        auto rgb = [line] (int x) { return line[x].getInARGBMaskOrder() & 0x00ffffffu; };

        currentRow.clear();
        auto addSpan = [this] (int x0, int x1, int colour) { currentRow.push_back ({ x0, x1, colour, -1 }); };

        for (int x = left; x < right;)
        {
            if (own[x] != owner)
            {
                ++x;
                continue;
            }

            int end = x;
            while (end < right && own[end] == owner)
                ++end;

            // Short runs (edges, text) gather into one copied span.
            int copyStart = -1;

            for (int i = x; i < end;)
            {
                const auto c = rgb (i);
                int j = i + 1;
                while (j < end && rgb (j) == c)
                    ++j;

                if (j - i >= minFillRun)
                {
                    if (copyStart >= 0)
                        addSpan (copyStart, i, -1);
                    copyStart = -1;
                    addSpan (i, j, colourIndex (c));
                }
                else if (copyStart < 0)
                {
                    copyStart = i;
                }

                i = j;
            }

            if (copyStart >= 0)
                addSpan (copyStart, end, -1);

            x = end;
        }

        // A span equal to one of the row above continues that rectangle.
        size_t p = 0;

        for (auto& span : currentRow)
        {
            while (p < previousRow.size() && previousRow[p].x0 < span.x0)
                ++p;

            const bool continues = p < previousRow.size() && previousRow[p].x0 == span.x0
                                   && previousRow[p].x1 == span.x1 && previousRow[p].colour == span.colour;

            if (continues)
            {
                span.rect = previousRow[p].rect;
                auto& r = span.colour >= 0 ? piece.fills[(size_t) span.rect].area : piece.copies[(size_t) span.rect];
                r.setHeight (r.getHeight() + 1);
            }
            else if (span.colour >= 0)
            {
                span.rect = (int) piece.fills.size();
                piece.fills.push_back ({ span.colour, { span.x0, y, span.x1 - span.x0, 1 } });
            }
            else
            {
                span.rect = (int) piece.copies.size();
                piece.copies.push_back ({ span.x0, y, span.x1 - span.x0, 1 });
            }
        }

        std::swap (previousRow, currentRow);
    }
}

void Composer::begin()
{
    for (auto& batch : fillBatches)
        batch.clear();

    for (auto& copies : copyBatches)
        copies.clear();
}

void Composer::add (const Piece& piece, int image)
{
    jassert (image >= 0 && image < imageCount);

    for (const auto& fill : piece.fills)
        fillBatches[(size_t) fill.colour].addWithoutMerging (fill.area);

    auto& copies = copyBatches[(size_t) image];
    copies.insert (copies.end(), piece.copies.begin(), piece.copies.end());
}

void Composer::paint (juce::Graphics& g, const std::array<const juce::Image*, imageCount>& images)
{
    for (size_t c = 0; c < fillBatches.size(); ++c)
    {
        if (fillBatches[c].isEmpty())
            continue;

        const juce::Graphics::ScopedSaveState saved (g);

        if (g.reduceClipRegion (fillBatches[c]))
        {
            g.setColour (colours[c]);
            g.fillAll();
        }
    }

    // The copies go through a clip made from a path of whole-pixel
    // rectangles: the renderer turns a long list of rectangles into an edge
    // table far more slowly. A path's edge table cannot end exactly on the
    // right edge of the clip, though (it takes 1/256 off the last column), so
    // rectangles reaching it go through a rectangle clip.
    const int clipRight = g.getClipBounds().getRight();

    for (size_t i = 0; i < copyBatches.size(); ++i)
    {
        if (copyBatches[i].empty() || images[i] == nullptr)
            continue;

        copyPath.clear();
        copyList.clear();

        for (const auto& r : copyBatches[i])
        {
            if (r.getRight() < clipRight)
                copyPath.addRectangle (r);
            else
                copyList.addWithoutMerging (r);
        }

        for (const bool viaPath : { true, false })
        {
            if (viaPath ? copyPath.isEmpty() : copyList.isEmpty())
                continue;

            const juce::Graphics::ScopedSaveState saved (g);

            if (viaPath ? g.reduceClipRegion (copyPath) : g.reduceClipRegion (copyList))
            {
                g.setOpacity (1.0f);
                g.drawImageAt (*images[i], 0, 0);
            }
        }
    }
}
} // namespace frame_plan
