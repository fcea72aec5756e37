/*
 * Writes a tunnelStatistic as a JSON object with lower-camel keys and reads it back. writeJson
 * takes the caller's writer, so the record can sit inside a larger document; toJson wraps it for a
 * lone record.
 */
#include "mirel/model/tunnel_statistic.h"

#include "mirel/base/json_reader.h"
#include "mirel/base/json_writer.h"

namespace mirel {

void tunnelStatistic::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("inBandRtt").value(InBandRtt);
    writer.key("outBandRtt").value(OutBandRtt);
    writer.key("inBandLoss").value(InBandLoss);
    writer.key("outBandLoss").value(OutBandLoss);
    writer.key("rxBytes").value(RxBytes);
    writer.key("txBytes").value(TxBytes);
    writer.endObject();
}

std::string tunnelStatistic::toJson() const {
    JsonWriter writer;
    writeJson(writer);
    return writer.take();
}

std::optional<tunnelStatistic> tunnelStatistic::fromJson(std::string_view json) {
    JsonObjectReader reader(json);
    tunnelStatistic record;
    reader.get("inBandRtt", record.InBandRtt);
    reader.get("outBandRtt", record.OutBandRtt);
    reader.get("inBandLoss", record.InBandLoss);
    reader.get("outBandLoss", record.OutBandLoss);
    reader.get("rxBytes", record.RxBytes);
    reader.get("txBytes", record.TxBytes);
    // One check after all six gets: any failure drops the whole record.
    if (!reader.ok())
        return std::nullopt;
    return record;
}

}  // namespace mirel
