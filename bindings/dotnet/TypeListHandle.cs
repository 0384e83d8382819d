using Microsoft.Win32.SafeHandles;

namespace ORVA.ZeroConfig
{
    /// <summary>A native zc_type_list, the service types a service knows.</summary>
    internal sealed class TypeListHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private TypeListHandle() : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.zc_type_list_free(handle);
            return true;
        }
    }
}
