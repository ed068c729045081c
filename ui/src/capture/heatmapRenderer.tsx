// The report grid image: the same heatmap the scan view shows, captured the same way.
import { ScanHeatmap } from "../heatmap/ScanHeatmap";
import { captureMapImage, cleanupCapture, pngBase64, type MapElement } from "../mapExport/captureMapImage";
import type { CaptureRenderer } from "./captureRenderer";
import { OVERRIDE_KEY, overrideRecord, type CaptureData } from "./captureRequest";

function CaptureMap({ data }: { data: CaptureData }) {
  const override = data.override ? overrideRecord(data.override, data.results) : null;
  return (
    <ScanHeatmap
      centerLat={data.center.latitude} centerLng={data.center.longitude} results={data.results}
      gridSpacing={data.gridSpacingMeters} mapTheme={data.theme} mapLogoMode={data.logoMode} customLogoSrc={data.customLogo}
      businessName={override ? override.name : data.businessName} keyword={data.keyword}
      competitors={override ? [override] : undefined} selectedCompetitorKey={override ? OVERRIDE_KEY : null}
      fitZoomOffset={data.zoomOffset} />
  );
}

const mapIn = (el: HTMLElement) => el.querySelector<MapElement>("[data-testid=heatmap-export]");

export const heatmapRenderer: CaptureRenderer = {
  render: (data) => <CaptureMap data={data} />,
  async capture(el) {
    const map = mapIn(el);
    if (!map) return { pngBase64: null, tiles: "unknown" };
    const url = await captureMapImage(map);
    return { pngBase64: url ? pngBase64(url) : null, tiles: map.tileStatus?.() ?? "unknown" };
  },
  cleanup(el) {
    const map = mapIn(el);
    if (map) cleanupCapture(map);
  },
};
