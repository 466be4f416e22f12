// A scripted files back end for the stand-in host: `total` indexed files of every kind under one folder, with
// answers for the listing, preview, embedding and storage commands of "Mis archivos", and a 50-page PDF.
export const ok = (value = null) => ({ ok: true, value });
export const fail = (error) => ({ ok: false, error });
const EXTS = ["pdf", "docx", "txt", "md", "xlsx", "csv", "pptx", "png", "jpg", "py", "json", "mp4", "zip", "sql", "bin"];

/** A PDF of `pages` pages, each with its number written on it. */
export function makePdf(pages) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids = [];
  for (let i = 0; i < pages; i++) {
    const page = objects.length + 1;
    const content = `BT /F1 36 Tf 72 700 Td (Pagina ${i + 1}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${page + 1} 0 R /Resources << /Font << /F1 ${3 + pages * 2} 0 R >> >> >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    kids.push(`${page} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages} >>`;
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const PNG_1PX = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

/** A scripted files back end of `total` files under /home/ana/Documentos. */
export function filesBackEnd(total) {
  const root = "/home/ana/Documentos";
  const record = (i) => {
    const ext = EXTS[i % EXTS.length];
    return {
      id: i + 1, name: `archivo-${String(i + 1).padStart(6, "0")}.${ext}`, path: `${root}/${i % 3 ? "Proyectos" : "Notas"}/archivo-${String(i + 1).padStart(6, "0")}.${ext}`,
      ext, size_bytes: 1000 + i * 37, modified_at: 1_760_000_000 - i * 60, created_at: 1_750_000_000 - i * 60, folder: root,
      has_embeddings: i % 7 !== 0, needs_embedding: ext !== "bin", embedding_error: i % 97 === 0 ? "Tiempo de espera agotado" : null,
      text_excerpt: `<!-- Lumora-data: {"i":${i}} -->\nContenido del archivo ${i + 1}.`,
    };
  };
  const all = Array.from({ length: total }, (_, i) => record(i));
  const pdf = makePdf(50);
  return {
    get_root_folders_with_stats: () => ok(total ? [{ path: root, name: "Documentos", file_count: total }] : []),
    get_subfolders_with_stats: () => ok([{ path: `${root}/Notas`, name: "Notas", file_count: Math.ceil(total / 3) }, { path: `${root}/Proyectos`, name: "Proyectos", file_count: total - Math.ceil(total / 3) }]),
    get_all_files: ({ offset, limit, folderFilter }) => ok((folderFilter ? all.filter((f) => f.path.startsWith(`${folderFilter}/`)) : all).slice(offset, offset + limit)),
    get_files_count_filtered: ({ folderFilter }) => ok(folderFilter ? all.filter((f) => f.path.startsWith(`${folderFilter}/`)).length : all.length),
    get_files_by_extensions: ({ offset, limit, extensions }) => ok(all.filter((f) => extensions.includes(f.ext)).slice(offset, offset + limit)),
    get_files_count_by_extensions: ({ extensions }) => ok(all.filter((f) => extensions.includes(f.ext)).length),
    get_recent_files: ({ limit }) => ok(all.slice(0, limit)),
    cleanup_deleted_files: () => ok(0),
    get_total_embedding_info: () => ok({ total_files: total, total_files_with_embeddings: Math.floor(total * 0.8), total_failed_files: Math.floor(total / 97), total_unsupported_files: Math.floor(total / 15) }),
    rag_search: ({ query }) => ok(all.slice(0, 5).map((f, i) => ({ id: String(f.id), file_path: f.path, file_name: f.name, content_preview: `…${query}…`, relevance_score: 0.9 - i * 0.2, modified_at: "2025-10-09T10:00:00Z" }))),
    read_file_content: ({ filePath }) => ok(filePath.endsWith(".md") ? "# Notas del proyecto\n\n- [x] Indexar carpetas\n- [ ] Revisar ~~borradores~~\n\n| Col | Valor |\n|---|---|\n| a | 1 |" : "Texto de ejemplo\nsegunda línea"),
    get_pdf_base64: () => ok(`data:application/pdf;base64,${pdf.toString("base64")}`),
    generate_preview_thumbnail: () => ok(PNG_1PX),
    get_excel_preview: () => ok({ file_name: "x.xlsx", total_sheets: 2, sheets: [
      { name: "Ventas", headers: ["Mes", "Total", "Región"], rows: [["Enero", "100", "Norte"], ["Febrero", "", "Sur"]], total_rows: 12, total_cols: 9 },
      { name: "Vacía", headers: [], rows: [], total_rows: 0, total_cols: 0 }] }),
    regenerate_file_embeddings: () => ok({ success: true, chunks_generated: 3 }),
    delete_file: () => ok(null),
    get_storage_stats: () => ok({ data_path: "/home/ana/.local/share/lumora", logs_path: "/home/ana/.local/share/lumora/logs", database_path: "/home/ana/.local/share/lumora/lumora.db",
      database_size_bytes: 52_428_800, logs_size_bytes: 1_536, models_size_bytes: 480_000_000, fastembed_cache_size_bytes: 120_000_000, total_all_data_bytes: 652_000_000,
      total_files: total, total_embeddings: total * 4, total_threads: 3, total_messages: 20, files_with_embeddings: Math.floor(total * 0.8) }),
  };
}

