// The files screen's texts about the local search model.
export const searchModelTexts = {
  missingTitle: "El modelo de búsqueda no está instalado",
  missingBody:
    "Sin él, Lumora indexa tus carpetas por palabras y solo encuentra tus archivos por palabras exactas. Descárgalo para buscar también por significado.",
  download: "Descargar modelo",
  downloading: "Descargando modelo…",
  downloadFailed: "No se pudo descargar el modelo de búsqueda. Revisa la conexión e inténtalo de nuevo.",
  installed: "Modelo de búsqueda instalado. Indexando tus carpetas…",
};
