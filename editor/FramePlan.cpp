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
    shortRuns.clear();
}

void Composer::countShortRuns (const juce::Image& image)
{
    jassert (image.getFormat() == juce::Image::RGB);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
    {
        const auto* line = reinterpret_cast<const juce::PixelRGB*> (data.getLinePointer (y));

        for (int i = 0; i < data.width;)
        {
            const auto c = line[i].getInARGBMaskOrder() & 0x00ffffffu;
            int j = i + 1;
            while (j < data.width && (line[j].getInARGBMaskOrder() & 0x00ffffffu) == c)
                ++j;
            if (j - i < minFillRun)
                ++shortRuns[c];
            i = j;
        }
    }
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

            // Runs of one colour; the short ones (edges, text) are copied,
            // in spans widened to whole blocks of copyColumns, so that the rows
            // of a text or a corner tend to repeat and merge into rectangles.
            runs.clear();
            for (int i = x; i < end;)
            {
                const auto c = rgb (i);
                int j = i + 1;
                while (j < end && rgb (j) == c)
                    ++j;
                runs.push_back ({ i, j, (int) c, 0 });
                i = j;
            }

            copySpans.clear();
            for (const auto& run : runs)
            {
                if (run.x1 - run.x0 >= minFillRun)
                    continue;

                // A short run in a colour that many short runs share is filled
                // with them in one batch (the edges of shapes drawn alike).
                if (const auto it = shortRuns.find ((std::uint32_t) run.colour);
                    it != shortRuns.end() && it->second >= commonShortRuns)
                    continue;

                const int a = juce::jmax (x, run.x0 / copyColumns * copyColumns);
                const int b = juce::jmin (end, (run.x1 + copyColumns - 1) / copyColumns * copyColumns);

                if (! copySpans.empty() && copySpans.back().second >= a)
                    copySpans.back().second = juce::jmax (copySpans.back().second, b);
                else
                    copySpans.push_back ({ a, b });
            }

            // Fills for what the copies leave of the other runs.
            size_t r = 0;
            auto fillsUpTo = [&] (int from, int to) {
                for (; r < runs.size() && runs[r].x0 < to; ++r)
                {
                    const int a = juce::jmax (from, runs[r].x0), b = juce::jmin (to, runs[r].x1);
                    if (a < b)
                        addSpan (a, b, colourIndex ((std::uint32_t) runs[r].colour));
                    if (runs[r].x1 > to)
                        break;
                }
            };

            int position = x;
            for (const auto& [a, b] : copySpans)
            {
                fillsUpTo (position, a);
                addSpan (a, b, -1);
                position = b;
                while (r < runs.size() && runs[r].x1 <= b)
                    ++r;
            }
            fillsUpTo (position, end);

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
    // A fill of the whole area under each batch's clip (fillAll would first
    // work out the bounds of the clip's rectangles).
    const auto area = g.getClipBounds();

    for (size_t c = 0; c < fillBatches.size(); ++c)
    {
        if (fillBatches[c].isEmpty())
            continue;

        const juce::Graphics::ScopedSaveState saved (g);

        if (g.reduceClipRegion (fillBatches[c]))
        {
            g.setColour (colours[c]);
            g.fillRect (area);
        }
    }

    // One call a rectangle: a clip of many rectangles would make the renderer
    // build an edge table of them, which costs more than these calls. (And a
    // path-shaped clip is not exact: its edge table takes 1/256 off the last
    // column of the clip.)
    g.setOpacity (1.0f);

    for (size_t i = 0; i < copyBatches.size(); ++i)
        if (images[i] != nullptr)
            for (const auto& r : copyBatches[i])
                g.drawImageAt (images[i]->getClippedImage (r), r.getX(), r.getY());
}
}  // namespace frame_plan
