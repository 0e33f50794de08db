// The 3D model view (STL, OBJ, glTF) and, in the same module, the DXF drawing.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { singleUnit, type ViewerProps } from "./contract";
import { CAD_H, CAD_W, drawDxf, type DxfEntity } from "./dxf";
import { extensionOf } from "../kinds";

const SIZE = { width: CAD_W, height: CAD_H };

async function mountModel(host: HTMLElement, bytes: Uint8Array, ext: string): Promise<() => void> {
  const THREE = await import("three");
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x1a1a1a);
  const camera = new THREE.PerspectiveCamera(50, CAD_W / CAD_H, 0.01, 10000);
  const buf = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  let object: import("three").Object3D;
  if (ext === "stl") {
    const { STLLoader } = await import("three/examples/jsm/loaders/STLLoader.js");
    object = new THREE.Mesh(new STLLoader().parse(buf), new THREE.MeshStandardMaterial({ color: 0x8899aa }));
  } else if (ext === "obj") {
    const { OBJLoader } = await import("three/examples/jsm/loaders/OBJLoader.js");
    object = new OBJLoader().parse(new TextDecoder().decode(bytes));
  } else {
    const { GLTFLoader } = await import("three/examples/jsm/loaders/GLTFLoader.js");
    const gltf = await new GLTFLoader().parseAsync(buf, "");
    object = gltf.scene;
  }
  scene.add(object);
  scene.add(new THREE.AmbientLight(0xffffff, 0.6));
  const sun = new THREE.DirectionalLight(0xffffff, 0.8);
  sun.position.set(1, 1, 1);
  scene.add(sun);
  const box = new THREE.Box3().setFromObject(object);
  const centre = box.getCenter(new THREE.Vector3());
  const dims = box.getSize(new THREE.Vector3());
  const d = Math.max(dims.x, dims.y, dims.z) || 1;
  camera.position.set(centre.x + d, centre.y + d, centre.z + d);
  camera.lookAt(centre);
  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setSize(CAD_W, CAD_H);
  host.appendChild(renderer.domElement);
  const { OrbitControls } = await import("three/examples/jsm/controls/OrbitControls.js");
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.copy(centre);
  controls.update();
  const draw = () => renderer.render(scene, camera);
  controls.addEventListener("change", draw);
  draw();
  return () => {
    controls.dispose();
    renderer.dispose();
    renderer.domElement.remove();
  };
}

async function mountDxf(host: HTMLElement, bytes: Uint8Array): Promise<() => void> {
  const { default: DxfParser } = await import("dxf-parser");
  const parsed = new DxfParser().parseSync(new TextDecoder().decode(bytes));
  const canvas = document.createElement("canvas");
  canvas.width = CAD_W;
  canvas.height = CAD_H;
  drawDxf(canvas.getContext("2d")!, ((parsed?.entities ?? []) as unknown) as DxfEntity[]);
  host.appendChild(canvas);
  return () => canvas.remove();
}

export default function ModelViewer({ doc, bytes, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const host = useRef<HTMLDivElement | null>(null);
  const [error, setError] = useState<string | null>(null);
  const cad = doc.format === "cad2d";
  useEffect(() => {
    onUnitsResolved([singleUnit(cad ? t("CAD 图纸") : t("3D 模型"), SIZE)]);
    const el = host.current;
    if (!el) return;
    let live = true;
    let unmount: (() => void) | null = null;
    setError(null);
    (cad ? mountDxf(el, bytes) : mountModel(el, bytes, extensionOf(doc.sourcePath)))
      .then((fn) => {
        if (live) unmount = fn;
        else fn();
      })
      .catch((e: unknown) => {
        if (!live) return;
        const err = e instanceof Error ? e.message : String(e);
        setError(cad ? t("DXF 解析失败：{err}", { err }) : t("3D 模型解析失败：{err}", { err }));
      });
    return () => {
      live = false;
      unmount?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bytes, cad]);
  if (error) return <div className="pv-error">{error}</div>;
  return (
    <div style={{ position: "relative", ...SIZE }} data-viewer={doc.format}>
      <div ref={host} />
      <div style={{ position: "absolute", inset: 0, pointerEvents: "none" }}>{renderOverlay("0", SIZE)}</div>
    </div>
  );
}
