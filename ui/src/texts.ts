// Every Spanish text the interface shows, word for word. Values in angle brackets in the product's wording are
// filled in by the functions below.

export const texts = {
  loading: "Cargando...",

  views: {
    chat: "Chat",
    files: "Mis archivos",
    scheduler: "Programador",
    onedrive: "OneDrive",
    calendar: "Calendario",
    teams: "Teams",
    outlook: "Email",
    onenote: "OneNote",
  },
  sidebar: {
    productName: "Lumora Desktop",
    microsoftGroup: "Microsoft",
    settings: "Configuración",
    integrationDisabled: "Activa esta integración en Configuración",
    toggle: "Mostrar/ocultar panel lateral",
    toggleHintMac: "⌘ + B",
    toggleHint: "Ctrl + B",
  },
  shortcuts: {
    goChat: "Ir al Chat",
    goFiles: "Ir a Mis archivos",
    openSettings: "Abrir configuración",
    showShortcuts: "Mostrar atajos de teclado",
    closeModals: "Cerrar modales",
    toggleMiniChat: "Abrir/cerrar mini chat",
    listTitle: "Atajos de teclado",
    categories: { Navigation: "Navegación", General: "General" },
  },
  developerMode: {
    on: "Modo desarrollador activado",
    off: "Modo desarrollador desactivado",
  },
  survey: {
    title: "Tu opinión nos ayuda",
    body: "Para seguir mejorando la aplicación necesitamos tu retroalimentación. Responde la encuesta de uso para continuar.",
    open: "Abrir encuesta",
  },
  python: {
    title: "Error de Python",
    body: "No se pudo inicializar el entorno de Python. Las funciones de Office (Excel, Word, PowerPoint, PDF) no estarán disponibles.",
    errorPrefix: "Error: ",
    retry: "Reintentar",
    skip: "Continuar sin Python",
    retried: "Python inicializado correctamente",
    retryFailed: "Reintento fallido: ",
  },
  help: {
    quickGuide: "Guía rápida",
    about: "About",
  },
  miniChat: {
    open: "Abrir chat",
    defaultTitle: "Chat",
    hintMac: "⌘ + .",
    hint: "Ctrl + .",
  },

  login: {
    heroTitle: "Lumora Desktop",
    heroSubtitle: "El asistente de inteligencia artificial de la comunidad Lumora",
    steps: [
      ["Indexa tus archivos", "Conecta tus carpetas de OneDrive o locales para búsqueda inteligente"],
      ["Chatea con IA", "Haz preguntas y obtén respuestas basadas en tus documentos"],
      ["Búsqueda semántica", "Encuentra información relevante en todos tus archivos"],
    ] as const,
    release: "Release ",
    heading: "Iniciar Sesión",
    exclusive: "Acceso exclusivo para la comunidad Lumora",
    errorTitle: "Error de autenticación",
    emailPlaceholder: "nombre@lumora.edu.example",
    button: "Iniciar sesión con Microsoft",
    connecting: "Conectando...",
    allowedDomains: "Dominios autorizados:",
    consent:
      "Al iniciar sesión aceptas que se valide tu correo institucional para verificar que perteneces a la comunidad Lumora.",
    emptyEmail: "Ingresa tu email institucional.",
    invalidEmail: "Ingresa un email válido.",
    domainNotAllowed: "Dominio no autorizado. Usa tu correo institucional de Lumora.",
    waitTitle: "Completa el inicio de sesión",
    waitBody: "Se ha abierto una ventana en tu navegador. Ingresa tus credenciales institucionales para continuar.",
    waiting: "Esperando autenticación...",
    cancel: "Cancelar",
  },
  auth: {
    checkFailed: "Error al verificar la sesión",
    loginFailed: "Error al iniciar sesión: ",
    timeout: "Tiempo de espera agotado. Por favor, intenta nuevamente.",
    logoutFailed: "Error al cerrar sesión",
    rejectedDomain: "El dominio de tu cuenta no está autorizado. Usa tu correo institucional de Lumora.",
    rejectedDomainAfterLogin: "Solo se permiten correos institucionales de Lumora.",
    refresh: "Actualizar sesión",
    logout: "Cerrar sesión",
  },

  settings: {
    title: "Configuraciones",
    description: "Configura tus preferencias de tema y otros ajustes.",
    tabs: {
      account: "Cuenta",
      appearance: "Apariencia",
      chat: "Chat",
      files: "Mis Archivos",
      calendar: "Calendario",
      teams: "Teams",
      email: "Email",
      onenote: "OneNote",
      onedrive: "OneDrive",
      storage: "Almacenamiento",
      "local-models": "Recursos ML",
      models: "Modelos de chat",
      styles: "Estilos IA",
    },
    account: {
      notSignedIn: "No has iniciado sesión",
      notSignedInDescription: "Inicia sesión con tu cuenta de Microsoft para acceder a todas las funciones",
      offline: "Sin conexión",
      work: "Información laboral",
      manager: "Manager",
      connection: "Estado de conexión",
      connectionDescription: "Conexión con servicios de Microsoft 365",
      connected: "Conectado",
      logout: "Cerrar sesión",
      logoutDescription: "Desconectar de tu cuenta de Microsoft",
    },
    appearance: {
      theme: "Tema",
      themeDescription: "Escoge el tema de preferencia",
      placeholder: "Selecciona un tema",
      light: "Claro",
      dark: "Oscuro",
      system: "Sistema",
    },
  },

  notifications: {
    title: "Notificaciones",
    deleteTitle: "Eliminar notificaciones",
    deleteBody: "¿Estás seguro de que deseas eliminar todas las notificaciones? Esta acción no se puede deshacer.",
    cancel: "Cancelar",
    delete: "Eliminar",
    groups: { today: "Hoy", yesterday: "Ayer", week: "Esta semana", older: "Anterior" },
    empty: "No hay notificaciones",
    emptyHint: "Las tareas completadas aparecerán aquí",
    now: "Ahora",
    yesterday: "Ayer",
    nativeChatTitle: "Lumora",
    nativeChatBody: "Respuesta lista",
  },
  alert: {
    brand: "Lumora",
    titles: { success: "Éxito", warning: "Advertencia", error: "Error", confirm: "Confirmación", info: "Información" },
    cancel: "Cancelar",
    confirm: "Confirmar",
    ok: "Aceptar",
  },
} as const;

export const unreadCount = (n: number) => `(${n})`;
export const badgeCount = (n: number) => (n > 99 ? "99+" : String(n));
export const minutesAgo = (m: number) => `Hace ${m}m`;
export const hoursAgo = (h: number) => `Hace ${h}h`;
export const daysAgo = (d: number) => `Hace ${d}d`;
export const progressLine = (current: number, total: number, message: string) => `${current}/${total} - ${message}`;
